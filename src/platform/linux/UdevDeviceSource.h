#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/DeviceSource.h"

namespace vintrel {

// The present serial ports from the system's device database (libudev), given in the form the
// detection expects of any platform: the Modem class holds the CDC ACM ports, the Ports class
// every other tty with real hardware behind it; the port name is the kernel name, and hardware
// ids are written the Windows way ("USB\VID_12D1&PID_1443&REV_0000") as REG_MULTI_SZ bytes.
// Devices come sorted by kernel name, numbers compared as numbers.
class UdevDeviceSource : public DeviceSource {
 public:
  [[nodiscard]] std::optional<std::vector<PresentDevice>> PresentDevices(DeviceClass deviceClass) override;
  [[nodiscard]] std::vector<DeviceValue> PortlessDevices() override;
  [[nodiscard]] std::vector<std::string> PortlessAdvice() const override;
};

}  // namespace vintrel
