#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct udev;
struct udev_monitor;

namespace vintrel {

// Tells when a serial port comes or changes, from the system's device events (libudev's
// monitor, after udev has applied its rules): the caller sleeps in poll() until then, it does
// not look again and again.
class UdevMonitor {
 public:
  enum class Wait { Changed, TimedOut, Stopped, Failed };

  UdevMonitor();
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  // Whether the monitor listens; Error() says why not.
  [[nodiscard]] bool Ok() const { return monitor_ != nullptr; }
  [[nodiscard]] const std::string& Error() const { return error_; }

  // Sleeps until a tty is added or changed, until timeoutMs has passed (none: no limit), or
  // until stopFd becomes readable (-1: none).
  [[nodiscard]] Wait WaitForPort(std::optional<std::uint32_t> timeoutMs, int stopFd);

 private:
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  std::string error_;
};

}  // namespace vintrel
