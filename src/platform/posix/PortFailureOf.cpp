#include "posix/PortFailureOf.h"

#include <cerrno>

namespace vintrel {

PortFailure PortFailureOf(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return PortFailure::PermissionDenied;
    // EBUSY: a tty held with TIOCEXCL (ModemManager does this); EWOULDBLOCK: another
    // program's lock.
    case EBUSY:
    case EWOULDBLOCK:
      return PortFailure::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return PortFailure::NoDevice;
    case ENOTTY:
    case EISDIR:
      return PortFailure::NotASerialPort;
    default:
      return PortFailure::Other;
  }
}

}  // namespace vintrel
