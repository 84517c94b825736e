#include "linux/PortFailureOf.h"

#include <cerrno>

namespace vintrel {
namespace {

// What the shipped udev rule does for the boot-mode modem, and the fix that works for any port.
constexpr std::string_view kPermissionAdvice =
    "Как исправить (одно из двух):\n"
    "1. Установите пакет vintrel: его правило udev (60-vintrel.rules) открывает порт модема "
    "в режиме загрузки пользователю, который работает за компьютером. Затем отключите модем "
    "и подключите снова.\n"
    "2. Добавьте себя в группу dialout (это открывает все последовательные порты):\n"
    "    sudo usermod -aG dialout $USER\n"
    "затем выйдите из системы и войдите снова.\n";

// Follows the general advice, which says how to try again.
constexpr std::string_view kBusyAdvice =
    "Если это ModemManager: правило udev из пакета vintrel (60-vintrel.rules) велит ему не "
    "трогать модем в режиме загрузки. Установите пакет и переподключите модем, или остановите "
    "ModemManager на время загрузки:\n"
    "    sudo systemctl stop ModemManager\n";

}  // namespace

std::string_view LinuxPortAdvice(PortFailure kind) {
  switch (kind) {
    case PortFailure::PermissionDenied: return kPermissionAdvice;
    case PortFailure::Busy: return kBusyAdvice;
    default: return {};
  }
}

PortFailure PortFailureOf(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return PortFailure::PermissionDenied;
    // EBUSY: a tty held with TIOCEXCL (ModemManager does this); EWOULDBLOCK: another
    // program's lock.
    case EBUSY:
    case EWOULDBLOCK: return PortFailure::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR: return PortFailure::NoDevice;
    case ENOTTY:
    case EISDIR: return PortFailure::NotASerialPort;
    default: return PortFailure::Other;
  }
}

}  // namespace vintrel
