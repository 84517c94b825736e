#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "detect/DeviceArrivals.h"

namespace vintrel {

class DeviceLookThread;

// USB devices that appear at one place on the bus (a device's location information), and the
// serial ports they bring, from SetupAPI: a look thread (DeviceLookThread: at once on the
// system's device notifications, and every kLookIntervalMs in any case) tells of each device at
// the place that was not there the time before. A composite device's functions come with it; the
// device is the arrival. A device that leaves and comes back between two looks is not seen.
class SetupApiDeviceArrivals final : public DeviceArrivals {
 public:
  SetupApiDeviceArrivals();
  ~SetupApiDeviceArrivals() override;
  SetupApiDeviceArrivals(const SetupApiDeviceArrivals&) = delete;
  SetupApiDeviceArrivals& operator=(const SetupApiDeviceArrivals&) = delete;

  [[nodiscard]] bool Watch(const std::string& location, Told told) override;
  void Stop() override;

 private:
  void Look();

  std::string location_;
  Told told_;
  std::set<std::string> present_;  // instance ids at the place at the last look
  // The device whose ports are still to be told, the ports so far, and until when more may come.
  std::string portsOf_;
  std::vector<std::string> ports_;
  std::chrono::steady_clock::time_point portsBy_;
  std::unique_ptr<DeviceLookThread> looks_;  // last: its looks use the members above
};

}  // namespace vintrel
