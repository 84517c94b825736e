#pragma once

#include <optional>
#include <string>
#include <thread>

#include "detect/DeviceArrivals.h"
#include "linux/UsbPlaceNews.h"

struct udev;
struct udev_monitor;

namespace vintrel {

// USB devices that appear at one place on the bus, and the serial ports they bring, from the
// system's device events (libudev's monitor, after the rules ran). A thread of its own sleeps
// in poll() until an event, the moment the ports are told, or Stop.
class UdevDeviceArrivals final : public DeviceArrivals {
 public:
  UdevDeviceArrivals() = default;
  ~UdevDeviceArrivals() override;
  UdevDeviceArrivals(const UdevDeviceArrivals&) = delete;
  UdevDeviceArrivals& operator=(const UdevDeviceArrivals&) = delete;

  [[nodiscard]] bool Watch(const std::string& location, Told told) override;
  void Stop() override;

 private:
  void Listen(const std::string& location, const Told& told) const;

  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  std::optional<UsbPlaceNews> news_;
  int stopFd_ = -1;  // an eventfd: readable once Stop was asked
  std::thread thread_;
};

}  // namespace vintrel
