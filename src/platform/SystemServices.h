#pragma once

#include <memory>
#include <string>

#include "link/Clock.h"
#include "detect/DeviceArrivals.h"
#include "detect/DeviceSource.h"
#include "link/SerialPort.h"

namespace vintrel {

// This machine's adapters behind the core's seams; one implementation file per OS.
[[nodiscard]] std::unique_ptr<SerialPort> MakeSystemSerialPort();
[[nodiscard]] std::unique_ptr<DeviceSource> MakeSystemDeviceSource();
[[nodiscard]] std::unique_ptr<Clock> MakeSystemClock();
// What tells of USB devices that appear at a place on the bus.
[[nodiscard]] std::unique_ptr<DeviceArrivals> MakeSystemDeviceArrivals();

// The FileVersion text of any file's version data; empty on any failure.
[[nodiscard]] std::string GetFileVersionText(const std::string& path);

}  // namespace vintrel
