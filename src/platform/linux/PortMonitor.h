#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StopSignals.h"

struct udev;
struct udev_monitor;

namespace vintrel {

// Tells when a serial port comes or changes, from the system's device events (libudev's
// monitor, after udev has applied its rules): the caller sleeps until then, it does not look
// again and again.
class PortMonitor {
 public:
  enum class Wait { Changed, TimedOut, Stopped, Woken, Failed };

  PortMonitor();
  ~PortMonitor();
  PortMonitor(const PortMonitor&) = delete;
  PortMonitor& operator=(const PortMonitor&) = delete;

  // Whether the monitor listens; Error() says why not.
  [[nodiscard]] bool Ok() const { return monitor_ != nullptr; }
  [[nodiscard]] const std::string& Error() const { return error_; }

  // Sleeps until a tty is added or changed, until timeoutMs has passed (none: no limit), until
  // a stop was asked (Stopped), or until Wake was called since the last Woken. A tty that goes
  // meanwhile is noted for TakeRemoved.
  [[nodiscard]] Wait WaitForPort(std::optional<std::uint32_t> timeoutMs, const StopSignals& stops);

  // Ends the wait that runs now or the next one with Woken; from any thread. Wakes that come
  // before the waiter gets to them are one.
  void Wake();

  // The names of the ttys removed since the last call ("ttyUSB0"), in order.
  [[nodiscard]] std::vector<std::string> TakeRemoved();

  // Which device is behind the port of this name now, as a token that differs each time a
  // device comes (on Linux its USB bus address, "1/5"), "-" for a port whose device cannot be
  // told (not on USB), empty when there is no such port. The events come late on a busy
  // machine (udev runs its rules first): a removal read now may be of a device that has been
  // replaced already.
  [[nodiscard]] std::string DeviceBehind(const std::string& tty) const;

 private:
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  int wakeFd_ = -1;  // an eventfd
  std::string error_;
  std::vector<std::string> removed_;
};

}  // namespace vintrel
