#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/DeviceArrivals.h"
#include "session/ModemReturn.h"

namespace vintrel {
class StopSignals;
}  // namespace vintrel

namespace vintrel::cli {

class Reporter;

// The watch for what comes back at a modem's place on the bus after a finished load (the
// started loader, or the boot ROM again), judged by JudgeReturn as the window judges it. It
// listens from its construction on, before the load starts: the loader may come up the moment
// the last packet is in. Report waits, so it runs on a thread of the runner's, never on the load
// session's.
class ReturnWatch {
 public:
  // What the watch came to.
  struct Result {
    ReturnVerdict Verdict = ReturnVerdict::CannotWatch;
    int StoppedBy = 0;  // the stop signal that ended the wait, 0 when none did
  };

  // port: the port's name for the notes and events; location: the modem's place on the bus
  // (empty: not a USB device, nothing to watch); makeArrivals: the system's device arrivals
  // (none: they cannot be had). Never throws: a watch that cannot listen says so in its report,
  // and the load goes on.
  ReturnWatch(std::string port, std::string location, std::uint32_t waitMs,
              const std::function<std::unique_ptr<DeviceArrivals>()>& makeArrivals);
  ~ReturnWatch();
  ReturnWatch(const ReturnWatch&) = delete;
  ReturnWatch& operator=(const ReturnWatch&) = delete;

  // Waits up to the wait from `ended` (the load's end), says what came back or that nothing is
  // known, and returns the judgement. A stop signal ends the wait: then nothing is claimed about a
  // return, unless the device had come already.
  [[nodiscard]] Result Report(std::chrono::steady_clock::time_point ended, Reporter& reporter,
                              const StopSignals& stops);
  // Says that the return cannot be watched, and why, instead of a report; reason: the same for
  // JSON ("not_usb", "no_device_events", "cannot_watch").
  void CannotWatch(Reporter& reporter, const std::string& why, std::string_view reason = "cannot_watch") const;

 private:
  void Told(const PlaceNews& news);

  const std::string port_;
  const std::string location_;
  const std::uint32_t waitMs_;
  std::string error_;   // why it cannot listen
  std::string reason_;  // the same for JSON: "not_usb", "no_device_events"

  // What the arrivals' thread told, for the thread that reports.
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<UsbArrivalIds> arrival_;  // the first device that came
  std::chrono::steady_clock::time_point arrivedAt_;
  std::optional<std::vector<std::string>> ports_;  // its ports, once told
  bool lost_ = false;

  std::unique_ptr<DeviceArrivals> arrivals_;  // last: it calls Told until it is stopped
};

}  // namespace vintrel::cli
