#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace vintrel {

// Tells when a serial port comes or changes, from the system's device events (libudev's
// monitor, after udev has applied its rules): the caller sleeps in poll() until then, it does
// not look again and again.
class UdevMonitor {
 public:
  enum class Wait { Changed, TimedOut, Stopped, Woken, Failed };

  UdevMonitor();
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  // Whether the monitor listens; Error() says why not.
  [[nodiscard]] bool Ok() const { return monitor_ != nullptr; }
  [[nodiscard]] const std::string& Error() const { return error_; }

  // Sleeps until a tty is added or changed, until timeoutMs has passed (none: no limit), until
  // stopFd becomes readable (-1: none), or until wakeFd does (-1: none; Woken). A tty that goes
  // meanwhile is noted for TakeRemoved.
  [[nodiscard]] Wait WaitForPort(std::optional<std::uint32_t> timeoutMs, int stopFd, int wakeFd = -1);

  // The names of the ttys removed since the last call ("ttyUSB0"), in order.
  [[nodiscard]] std::vector<std::string> TakeRemoved();

  // Which USB device is behind the tty of this name now: its bus address ("1/5"; a device that
  // leaves and comes back gets a new one), "-" for a tty whose USB address is not known (not on
  // USB), empty when there is no such tty. The events come late on a busy machine (udev runs its rules first): a removal
  // read now may be of a device that has been replaced already.
  [[nodiscard]] std::string DeviceBehind(const std::string& tty) const;

 private:
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  std::string error_;
  std::vector<std::string> removed_;
};

}  // namespace vintrel
