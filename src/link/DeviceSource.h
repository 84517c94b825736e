#pragma once

namespace vintrel {

// For one device setup class, the present devices with their port name, description and
// hardware-id data as the platform gives them.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
};

}  // namespace vintrel
