#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vintrel {

// A USB device that appeared at a place on the bus, by its ids.
struct UsbArrivalIds {
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
};

// One piece of news of the watched place, in the order it happened.
struct PlaceNews {
  enum class Kind {
    // A device came to the place: Ids. Told at once, so that the time of the return is right.
    Arrived,
    // The serial ports of the device that arrived last: Ports, sorted, by name ("ttyUSB0",
    // "COM7"), possibly none. Told once they had a moment to come, after that device's Arrived.
    Ports,
    // The system's device news can no longer be read (an overrun): whatever comes from now on
    // goes untold. Nothing follows it.
    Lost,
  };
  Kind What = Kind::Arrived;
  UsbArrivalIds Ids;
  std::vector<std::string> Ports;
};

// Tells of the USB devices that appear at one place on the bus (a DetectedPort's UsbLocation:
// udev's sysname of the device on Linux, "1-1.2"; its location information on Windows,
// "Port_#0001.Hub_#0002"): the boot ROM leaves the bus when it starts the loader, and what
// started shows up at the same place under its own ids. The devices present when the watch
// begins are no arrivals, however late the system's news of them comes; an arrival's ids are
// those it had when it came. The one way both windows and vintrel-cli learn of a return.
class DeviceArrivals {
 public:
  using Told = std::function<void(const PlaceNews&)>;

  // Stops listening first.
  virtual ~DeviceArrivals() = default;

  // Listens from now on at `location`: `told` is called, on a thread of the implementation's
  // own, for every piece of news of the place until Stop. One watch per object. False: the
  // system cannot be watched, and `told` is never called.
  [[nodiscard]] virtual bool Watch(const std::string& location, Told told) = 0;
  // No call of `told` runs or starts once this returns.
  virtual void Stop() = 0;
};

}  // namespace vintrel
