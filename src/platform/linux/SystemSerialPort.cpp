#include "SystemServices.h"
#include "linux/PosixSerialPort.h"

namespace vintrel {

std::unique_ptr<SerialPort> MakeSystemSerialPort() { return std::make_unique<PosixSerialPort>(); }

}  // namespace vintrel
