#pragma once

#include "link/DeviceSource.h"

namespace vintrel {

// The present devices of a setup class through SetupAPI and the devices' hardware keys.
class SetupApiDeviceSource : public DeviceSource {
 public:
  [[nodiscard]] std::optional<std::vector<PresentDevice>> PresentDevices(DeviceClass deviceClass) override;
  [[nodiscard]] std::vector<DeviceValue> PortlessDevices() override;
  [[nodiscard]] std::vector<std::string> PortlessAdvice() const override;
};

}  // namespace vintrel
