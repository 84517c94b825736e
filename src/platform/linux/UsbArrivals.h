#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/UsbPlaceNews.h"

struct udev;
struct udev_monitor;

namespace vintrel {

// A USB device that came to a place on the bus.
struct UsbArrival {
  std::string Location;  // the place on the bus ("1-1", "1-1.2"), udev's sysname of the device
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::vector<std::string> Ports;  // the serial ports it brought ("ttyUSB0"), by name
};

// How a wait for an arrival ended: the device that came, or none (the time ran out, the
// events were lost) or the stop.
struct UsbArrivalWait {
  std::optional<UsbArrival> Arrival;
  bool Stopped = false;  // the stop ended the wait: without an arrival, nothing can be said of a return
  bool Lost = false;     // the device events could no longer be read (an overrun): nothing can be said either
};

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

 private:
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  std::string error_;
  std::optional<UsbPlaceNews> news_;
};

}  // namespace vintrel
