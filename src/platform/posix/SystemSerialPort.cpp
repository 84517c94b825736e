#include "SystemServices.h"

namespace vintrel {

std::unique_ptr<SerialPort> MakeSystemSerialPort() { return std::make_unique<SerialPort>(); }

}  // namespace vintrel
