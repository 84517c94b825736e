#include "SystemServices.h"

#include <windows.h>

#include "StopSignals.h"
#include "windows/SetupApiDeviceArrivals.h"
#include "windows/Win32SerialPort.h"

namespace vintrel {
namespace {

// The system's millisecond tick, which wraps after 49.7 days as the link expects.
class TickCountClock : public Clock {
 public:
  [[nodiscard]] std::uint32_t TickMs() override { return GetTickCount(); }
};

}  // namespace

std::string PortNameExamples() { return "COM5 or \\\\.\\COM5"; }

std::unique_ptr<SerialPort> MakeSystemSerialPort() { return std::make_unique<Win32SerialPort>(); }

std::unique_ptr<SerialPort> MakeSystemSerialPort(const StopSignals& stops) {
  auto port = std::make_unique<Win32SerialPort>();
  port->WatchStop(stops.StopEvent());
  return port;
}

std::unique_ptr<Clock> MakeSystemClock() { return std::make_unique<TickCountClock>(); }

std::unique_ptr<DeviceArrivals> MakeSystemDeviceArrivals() { return std::make_unique<SetupApiDeviceArrivals>(); }

}  // namespace vintrel
