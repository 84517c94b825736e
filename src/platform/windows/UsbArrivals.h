#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "StopSignals.h"
#include "UsbArrival.h"
#include "detect/DeviceArrivals.h"
#include "windows/DeviceLookThread.h"

namespace vintrel {

// Tells what arrives at one USB location (a device's location information), from looks at
// SetupAPI's present USB devices that the system's device notifications hasten (see
// DeviceLookThread). It listens from its construction on, so that a device that comes back
// quickly is not missed while the caller is still busy: the boot ROM leaves the bus when it
// starts the loader, and the started program shows up in the same place under other ids. The
// devices present at the construction are not arrivals; a device that leaves and comes back
// between two looks is not seen.
class UsbArrivals {
 public:
  UsbArrivals();
  ~UsbArrivals();
  UsbArrivals(const UsbArrivals&) = delete;
  UsbArrivals& operator=(const UsbArrivals&) = delete;

  [[nodiscard]] bool Ok() const { return looks_ != nullptr && looks_->Ok(); }
  [[nodiscard]] const std::string& Error() const { return error_; }

  // Sleeps until a USB device is added at the location (its serial ports are given a moment to
  // appear), until timeoutMs has passed, or until the stop event is signalled (Stopped). Devices
  // that arrived since the construction count, each once. The ports are those the device holds
  // itself or through its functions, as far as SetupAPI tells the functions' parents.
  [[nodiscard]] UsbArrivalWait WaitAt(const std::string& location, std::uint32_t timeoutMs, const StopSignals& stops);

 private:
  struct Arrived {
    std::string Instance;
    std::string Location;
    UsbArrivalIds Ids;
  };
  void Look();

  HANDLE arrived_ = nullptr;  // auto reset: a look found arrivals
  std::string error_;
  std::mutex mutex_;
  std::set<std::string> present_;            // instance ids at the last look
  std::vector<Arrived> arrivals_;            // since the construction, not yet taken
  std::unique_ptr<DeviceLookThread> looks_;  // last: its looks use the members above
};

}  // namespace vintrel
