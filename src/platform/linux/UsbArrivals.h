#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "StopSignals.h"
#include "UsbArrival.h"
#include "linux/UsbPlaceNews.h"

struct udev;
struct udev_monitor;

namespace vintrel {

// Tells what arrives at one USB location, from the system's device events (libudev's monitor,
// after the rules ran). It listens from its construction on, so that a device that comes back
// quickly is not missed while the caller is still busy: the boot ROM leaves the bus when it
// starts the loader, and the started program shows up in the same place under other ids. The
// devices present at the construction are not arrivals, however late the system's news of them
// comes; an arrival's ids are those it had when it came.
class UsbArrivals {
 public:
  UsbArrivals();
  ~UsbArrivals();
  UsbArrivals(const UsbArrivals&) = delete;
  UsbArrivals& operator=(const UsbArrivals&) = delete;

  [[nodiscard]] bool Ok() const { return monitor_ != nullptr; }
  [[nodiscard]] const std::string& Error() const { return error_; }

  // Sleeps until a USB device is added at the location (its serial ports are given a moment to
  // appear), until timeoutMs has passed, or until stopFd (-1: none) becomes readable (Stopped). Devices
  // that arrived since the construction count.
  [[nodiscard]] UsbArrivalWait WaitAt(const std::string& location, std::uint32_t timeoutMs, int stopFd);
  [[nodiscard]] UsbArrivalWait WaitAt(const std::string& location, std::uint32_t timeoutMs, const StopSignals& stops) {
    return WaitAt(location, timeoutMs, stops.StopFd());
  }

 private:
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  std::string error_;
  std::optional<UsbPlaceNews> news_;
};

}  // namespace vintrel
