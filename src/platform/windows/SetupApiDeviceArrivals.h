#pragma once

#include <string>
#include <thread>

#include "detect/DeviceArrivals.h"

namespace vintrel {

// USB devices that appear at one place on the bus (a device's location information), from
// SetupAPI: a thread of its own looks at the present USB devices every kScanInterval and tells
// of each device at the place that was not there the time before. A device that leaves and
// comes back between two looks is not seen.
class SetupApiDeviceArrivals final : public DeviceArrivals {
 public:
  static constexpr unsigned long kScanIntervalMs = 250;

  SetupApiDeviceArrivals();
  ~SetupApiDeviceArrivals() override;
  SetupApiDeviceArrivals(const SetupApiDeviceArrivals&) = delete;
  SetupApiDeviceArrivals& operator=(const SetupApiDeviceArrivals&) = delete;

  // One watch per object.
  [[nodiscard]] bool Watch(const std::string& location, Arrived arrived) override;
  void Stop() override;

 private:
  void* stopEvent_ = nullptr;  // signalled once Stop was asked
  std::thread thread_;
};

}  // namespace vintrel
