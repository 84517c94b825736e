#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vintrel {

// A USB device that appeared at a place on the bus, by its ids.
struct UsbArrivalIds {
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
};

// Tells of the USB devices that appear at one place on the bus (a DetectedPort's UsbLocation):
// the boot ROM leaves the bus when it starts the loader, and what started shows up at the same
// place under its own ids.
class DeviceArrivals {
 public:
  using Arrived = std::function<void(const UsbArrivalIds&)>;

  // Stops listening first.
  virtual ~DeviceArrivals() = default;

  // Listens from now on at `location`: `arrived` is called, on a thread of the implementation's
  // own, for every device that appears there until Stop. False: the system cannot be watched,
  // and `arrived` is never called.
  [[nodiscard]] virtual bool Watch(const std::string& location, Arrived arrived) = 0;
  // No call of `arrived` runs or starts once this returns.
  virtual void Stop() = 0;
};

}  // namespace vintrel
