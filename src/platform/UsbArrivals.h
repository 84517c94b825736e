#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "UsbArrival.h"

namespace vintrel {

class StopSignals;

// Tells what arrives at one USB location (see UsbArrival::Location), from the system's device
// events (on Linux udev's monitor, after the rules ran; on Windows looks at SetupAPI's present
// USB devices, hastened by the system's device notifications). It listens from its
// construction on, so that a device that comes back quickly is not missed while the caller is
// still busy: the boot ROM leaves the bus when it starts the loader, and the started program
// shows up in the same place under other ids. The devices present at the construction are not
// arrivals, however late the system's news of them comes; an arrival's ids are those it had
// when it came. On Windows a device that leaves and comes back between two looks is not seen.
class UsbArrivals {
 public:
  UsbArrivals();
  ~UsbArrivals();
  UsbArrivals(const UsbArrivals&) = delete;
  UsbArrivals& operator=(const UsbArrivals&) = delete;

  [[nodiscard]] bool Ok() const;
  [[nodiscard]] const std::string& Error() const { return error_; }

  // Sleeps until a USB device is added at the location (its serial ports are given a moment to
  // appear), until timeoutMs has passed, or until a stop was asked (Stopped). Devices that
  // arrived since the construction count, each once. The ports are those the device holds
  // itself or, on Windows, through its functions, as far as SetupAPI tells the functions'
  // parents.
  [[nodiscard]] UsbArrivalWait WaitAt(const std::string& location, std::uint32_t timeoutMs, const StopSignals& stops);

 private:
  struct Impl;  // the system's handles and what its events told, in each OS's own terms
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace vintrel
