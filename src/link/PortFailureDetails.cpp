#include "link/PortFailureDetails.h"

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

constexpr std::string_view kBusyAdvice =
    "Закройте программу, которая держит порт (терминал, другую копию Vintrel), и снова "
    "нажмите \"2. Load\".\n"
    "Если это ModemManager: правило udev из пакета vintrel (60-vintrel.rules) велит ему не "
    "трогать модем в режиме загрузки. Установите пакет и переподключите модем, или остановите "
    "ModemManager на время загрузки:\n"
    "    sudo systemctl stop ModemManager\n";

constexpr std::string_view kNoDeviceAdvice =
    "Проверьте, что модем подключён, и снова нажмите \"1. Detect\".\n";

constexpr std::string_view kNotASerialPortAdvice =
    "Нажмите \"1. Detect\" и выберите в списке последовательный порт.\n";

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string WhatWentWrong(PortStep step, std::string_view devicePath, PortFailure kind) {
  const std::string device = std::string(devicePath);
  switch (kind) {
    case PortFailure::PermissionDenied: return "Нет прав на доступ к устройству " + device + ".\n";
    case PortFailure::Busy: return "Устройство " + device + " занято другой программой.\n";
    case PortFailure::NoDevice: return "Устройство " + device + " не найдено: модем отключён или сменил порт.\n";
    case PortFailure::NotASerialPort: return "Устройство " + device + " не является последовательным портом.\n";
    case PortFailure::None:
    case PortFailure::Other: break;
  }
  return step == PortStep::Open ? "Не удалось открыть устройство " + device + ".\n"
                                : "Не удалось настроить порт " + device + ".\n";
}

std::string_view Advice(PortFailure kind) {
  switch (kind) {
    case PortFailure::PermissionDenied: return kPermissionAdvice;
    case PortFailure::Busy: return kBusyAdvice;
    case PortFailure::NoDevice: return kNoDeviceAdvice;
    case PortFailure::NotASerialPort: return kNotASerialPortAdvice;
    case PortFailure::None:
    case PortFailure::Other: break;
  }
  return {};
}

}  // namespace

std::string PortFailureDetails(PortStep step, std::string_view devicePath, const PortResult& result) {
  std::string details = WhatWentWrong(step, devicePath, result.Kind);
  if (!result.Reason.empty()) details += "Сообщение системы: " + result.Reason + "\n";
  const std::string_view advice = Advice(result.Kind);
  if (!advice.empty()) details += "\n" + std::string(advice);
  return details;
}

std::string UnusablePortNameDetails(std::string_view portName) {
  if (portName.empty()) return "Порт не выбран.\n" + std::string(kNotASerialPortAdvice);
  return Quoted(portName) + " не является именем устройства.\n" + std::string(kNotASerialPortAdvice);
}

}  // namespace vintrel
