#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vintrel {

// A USB device that came to a place on the bus.
struct UsbArrival {
  // The place on the bus: udev's sysname of the device on Linux ("1-1", "1-1.2"), its location
  // information on Windows ("Port_#0001.Hub_#0002"); a port's UsbLocation.
  std::string Location;
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::vector<std::string> Ports;  // the serial ports it brought ("ttyUSB0", "COM7"), by name
};

// How a wait for an arrival ended: the device that came, or none (the time ran out, the
// events were lost) or the stop.
struct UsbArrivalWait {
  std::optional<UsbArrival> Arrival;
  bool Stopped = false;  // the stop ended the wait: without an arrival, nothing can be said of a return
  bool Lost = false;     // the device events could no longer be read (an overrun): nothing can be said either
};

}  // namespace vintrel
