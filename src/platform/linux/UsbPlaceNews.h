#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detect/DeviceArrivals.h"

struct udev;
struct udev_device;

namespace vintrel {

// What udev's events say of one place on the USB bus. udev announces a device after its rules
// ran, seconds after the kernel on a busy machine: by then the place may hold another device, and
// the news may be of a device that was there before anyone listened. Made when listening begins,
// it remembers the devices present then, and judges each event by what the event itself says.
class UsbPlaceNews {
 public:
  explicit UsbPlaceNews(udev* u);

  // The ids of the device that this event added at location (a USB device's sysname: "1-1"); none
  // for any other event, and none for the late news of a device that was present when listening
  // began.
  [[nodiscard]] std::optional<UsbArrivalIds> ArrivalAt(udev_device* event, const std::string& location) const;

 private:
  std::vector<std::pair<std::string, std::string>> present_;  // location, bus address
};

}  // namespace vintrel
