#include "cli/ReturnWatch.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stop_token>
#include <utility>

#include "console/StopSignals.h"
#include "cli/ExitStatus.h"
#include "cli/JsonWriter.h"
#include "cli/Reporter.h"
#include "cli/Seconds.h"

namespace vintrel::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The arrivals tell a device's ports within moments (they give them 1.5 s, and 0.3 s after each);
// this only keeps a watch whose arrivals fell silent from holding the program.
constexpr auto kPortsBound = std::chrono::seconds(5);

std::uint32_t MsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return static_cast<std::uint32_t>(std::clamp<long long>(ms, 0, UINT32_MAX));
}

std::string TenthsOfSeconds(std::uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

}  // namespace

ReturnWatch::ReturnWatch(std::string port, std::string location, std::uint32_t waitMs,
                         const std::function<std::unique_ptr<DeviceArrivals>()>& makeArrivals)
    : port_(std::move(port)), location_(std::move(location)), waitMs_(waitMs) {
  if (location_.empty()) {
    error_ = "not a USB device";
    reason_ = "not_usb";
    return;
  }
  error_ = "the system's device events cannot be read";
  reason_ = "no_device_events";
  if (!makeArrivals) return;
  try {
    auto arrivals = makeArrivals();
    if (arrivals && arrivals->Watch(location_, [this](const PlaceNews& news) { Told(news); })) {
      arrivals_ = std::move(arrivals);
    }
  } catch (const std::exception& e) {
    error_ = std::string("the system's device events cannot be read: ") + e.what();
  }
}

ReturnWatch::~ReturnWatch() {
  if (arrivals_) arrivals_->Stop();
}

void ReturnWatch::Told(const PlaceNews& news) {
  const std::lock_guard lock(mutex_);
  switch (news.What) {
    case PlaceNews::Kind::Arrived:
      // The first device is the answer; what comes after it says nothing more.
      if (arrival_) return;
      arrival_ = news.Ids;
      arrivedAt_ = SteadyClock::now();
      break;
    case PlaceNews::Kind::Ports:
      if (arrival_ && !ports_) ports_ = news.Ports;
      break;
    case PlaceNews::Kind::Lost: lost_ = true; break;
  }
  changed_.notify_all();
}

void ReturnWatch::CannotWatch(Reporter& reporter, const std::string& why, std::string_view reason) const {
  // Not "did not return": nothing was watched.
  reporter.Note(port_ + ": cannot watch for its return: " + why);
  reporter.Emit(PortEvent("return_unknown", port_, {{"waited_ms", 0}, {"reason", reason}}));
}

ReturnWatch::Result ReturnWatch::Report(SteadyClock::time_point ended, Reporter& reporter, const StopSignals& stops) {
  if (!arrivals_) {
    CannotWatch(reporter, error_, reason_);
    return {ReturnVerdict::CannotWatch, 0};
  }
  ReturnSeen seen{true, std::nullopt, 0, false, false};
  std::vector<std::string> ports;
  const std::stop_token stop = stops.Token();
  {
    std::unique_lock lock(mutex_);
    // The wait counts from the load's end, however late this thread got to it.
    const auto deadline = ended + std::chrono::milliseconds(waitMs_);
    changed_.wait_until(lock, stop, deadline, [this] { return arrival_.has_value() || lost_; });
    // A stop now still tells of the device, with the ports that came so far.
    if (arrival_) {
      changed_.wait_until(lock, stop, arrivedAt_ + kPortsBound, [this] { return ports_.has_value() || lost_; });
    }
    seen.Arrival = arrival_;
    seen.AfterMs = arrival_ ? MsBetween(ended, arrivedAt_) : MsBetween(ended, SteadyClock::now());
    seen.Lost = lost_;
    ports = ports_.value_or(std::vector<std::string>{});
  }
  seen.Stopped = stop.stop_requested();
  const int stoppedBy = seen.Stopped ? stops.Signal() : 0;
  const ModemReturn judged = JudgeReturn(seen, std::chrono::milliseconds(waitMs_));
  const std::uint32_t afterMs = judged.AfterMs;
  switch (judged.Verdict) {
    case ReturnVerdict::Stopped:
      reporter.Note(port_ + ": the watch for its return was stopped after " + std::to_string(afterMs) +
                    " ms; nothing is known of its return");
      reporter.Emit(PortEvent("return_stopped", port_, {{"waited_ms", afterMs}}));
      break;
    case ReturnVerdict::CannotWatch:
      // Before its time: "did not return" would be a guess.
      reporter.Note(port_ + ": cannot tell whether it returned: the device events were lost after " +
                    std::to_string(afterMs) + " ms");
      reporter.Emit(PortEvent("return_unknown", port_, {{"waited_ms", afterMs}, {"reason", "events_lost"}}));
      break;
    case ReturnVerdict::NothingCame:
      reporter.Note(port_ + ": did not return within " + SecondsText(waitMs_));
      reporter.Emit(PortEvent("not_returned", port_, {{"waited_ms", afterMs}}));
      break;
    case ReturnVerdict::LoaderStarted:
    case ReturnVerdict::BackInBootMode: {
      char usb[16];
      std::snprintf(usb, sizeof usb, "%04x:%04x", judged.Ids.VendorId, judged.Ids.ProductId);
      std::string names;
      for (const auto& p : ports) names += (names.empty() ? "" : ", ") + p;
      const std::string what = std::string("USB ") + usb + " at " + location_ + " after " + TenthsOfSeconds(afterMs) +
                               " (" + (names.empty() ? std::string("no serial port") : names) + ")";
      Json fields = {{"usb", usb}, {"location", location_}, {"ports", ports}, {"after_ms", afterMs}};
      if (judged.Verdict == ReturnVerdict::LoaderStarted) {
        reporter.Note(port_ + ": returned as " + what);
        reporter.Emit(PortEvent("returned", port_, std::move(fields)));
      } else {
        const int status = ReturnStatusOf(judged.Verdict);
        reporter.Note(port_ + ": returned in boot mode as " + what + ": the loader did not start, status " +
                      std::to_string(status));
        fields["exit_status"] = status;
        reporter.Emit(PortEvent("returned_in_boot_mode", port_, std::move(fields)));
      }
      break;
    }
  }
  return {judged.Verdict, stoppedBy};
}

}  // namespace vintrel::cli
