#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "StopSignals.h"
#include "windows/DeviceLookThread.h"

namespace vintrel {

// Tells when a serial port comes or changes, from looks at SetupAPI's present ports (Ports and
// Modem classes) that the system's device notifications hasten (see DeviceLookThread): the
// caller sleeps until then.
class PortMonitor {
 public:
  enum class Wait { Changed, TimedOut, Stopped, Woken, Failed };

  PortMonitor();
  ~PortMonitor();
  PortMonitor(const PortMonitor&) = delete;
  PortMonitor& operator=(const PortMonitor&) = delete;

  // Whether the monitor listens; Error() says why not.
  [[nodiscard]] bool Ok() const { return looks_ != nullptr && looks_->Ok(); }
  [[nodiscard]] const std::string& Error() const { return error_; }

  // Sleeps until a port is added or changed (another device under its name) since the last
  // Changed, until timeoutMs has passed (none: no limit), until the stop event is signalled
  // (Stopped), or until Wake was called since the last Woken. A port that goes meanwhile is
  // noted for TakeRemoved.
  [[nodiscard]] Wait WaitForPort(std::optional<std::uint32_t> timeoutMs, const StopSignals& stops);

  // Ends the wait that runs now or the next one with Woken; from any thread. Wakes that come
  // before the waiter gets to them are one.
  void Wake();

  // The names of the ports removed since the last call ("COM5"), in order.
  [[nodiscard]] std::vector<std::string> TakeRemoved();

  // Which device is behind the port of this name now, as a token that differs each time a
  // device comes: the device's instance id, which stays when the same modem comes back, with
  // the count of the port's appearances this monitor has seen. "-" for a port whose device
  // cannot be told, empty when there is no such port. A device that leaves and comes back
  // between two looks is not seen to go.
  [[nodiscard]] std::string DeviceBehind(const std::string& portName) const;

 private:
  struct Seen {
    std::string Instance;
    std::uint64_t Appearance = 0;
  };
  void Look() const;

  HANDLE changed_ = nullptr;  // auto reset
  HANDLE woken_ = nullptr;    // auto reset
  std::string error_;
  // What the last look found; the looks run on the look thread and in DeviceBehind, one at a
  // time (an older list applied after a newer one would show a port going and coming).
  mutable std::mutex lookMutex_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Seen> present_;
  mutable std::uint64_t appearances_ = 0;
  mutable std::vector<std::string> removed_;
  std::unique_ptr<DeviceLookThread> looks_;  // last: its looks use the members above
};

}  // namespace vintrel
