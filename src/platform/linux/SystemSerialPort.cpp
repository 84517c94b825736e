#include "SystemServices.h"
#include "linux/PosixSerialPort.h"
#include "linux/StopSignals.h"

namespace vintrel {

std::string PortNameExamples() { return "ttyUSB0 or /dev/ttyUSB0"; }

std::unique_ptr<SerialPort> MakeSystemSerialPort() { return std::make_unique<PosixSerialPort>(); }

std::unique_ptr<SerialPort> MakeSystemSerialPort(const StopSignals& stops) {
  auto port = std::make_unique<PosixSerialPort>();
  port->WatchStop(stops.StopFd());
  return port;
}

}  // namespace vintrel
