#include "SystemServices.h"
#include "posix/PosixSerialPort.h"

namespace vintrel {

std::unique_ptr<SerialPort> MakeSystemSerialPort() { return std::make_unique<PosixSerialPort>(); }

}  // namespace vintrel
