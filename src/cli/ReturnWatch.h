#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vintrel {
class StopSignals;
class UsbArrivals;
}  // namespace vintrel

namespace vintrel::cli {

class Reporter;

// The watch for what comes back at a modem's place on the bus after a finished load (the
// started loader, or the boot ROM again). It listens from its construction on, before the load
// starts: the loader may come up the moment the last packet is in. Report waits, so it runs on
// a thread of the runner's, never on the load session's.
class ReturnWatch {
 public:
  // port: the port's name for the notes and events; location: the modem's place on the bus
  // (empty: not a USB device, nothing to watch). Never throws: a watch that cannot listen says
  // so in its report, and the load goes on.
  ReturnWatch(std::string port, std::string location, std::uint32_t waitMs);
  ~ReturnWatch();
  ReturnWatch(const ReturnWatch&) = delete;
  ReturnWatch& operator=(const ReturnWatch&) = delete;

  // Waits up to the wait from `ended` (the load's end) and says what came back, if anything.
  // A stop signal ends the wait: then nothing is claimed about a return. Returns the signal
  // that ended the wait, 0 when none did.
  [[nodiscard]] int Report(std::chrono::steady_clock::time_point ended, Reporter& reporter, const StopSignals& stops);
  // Says that the return cannot be watched, and why, instead of a report.
  void CannotWatch(Reporter& reporter, const std::string& why) const;

 private:
  const std::string port_;
  const std::string location_;
  const std::uint32_t waitMs_;
  std::unique_ptr<UsbArrivals> arrivals_;
  std::string error_;  // why it cannot listen, when arrivals_ could not even be made
};

}  // namespace vintrel::cli
