#include "cli/ReturnWatch.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "StopSignals.h"
#include "UsbArrivals.h"
#include "cli/JsonWriter.h"
#include "cli/Reporter.h"

namespace vintrel::cli {

ReturnWatch::ReturnWatch(std::string port, std::string location, std::uint32_t waitMs)
    : port_(std::move(port)), location_(std::move(location)), waitMs_(waitMs) {
  if (location_.empty()) return;
  try {
    arrivals_ = std::make_unique<UsbArrivals>();
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

ReturnWatch::~ReturnWatch() = default;

void ReturnWatch::CannotWatch(Reporter& reporter, const std::string& why) const {
  reporter.Note(port_ + ": cannot watch for its return: " + why);
  reporter.Emit(PortEvent("not_returned", port_, {{"waited_ms", 0}}));
}

int ReturnWatch::Report(std::chrono::steady_clock::time_point ended, Reporter& reporter, const StopSignals& stops) {
  char waited[32];
  std::snprintf(waited, sizeof waited, "%g s", waitMs_ / 1000.0);
  if (!arrivals_ || !arrivals_->Ok()) {
    CannotWatch(reporter, location_.empty() ? std::string("not a USB device")
                          : arrivals_       ? arrivals_->Error()
                                            : error_);
    return 0;
  }
  // The wait counts from the load's end, however late this thread got to it.
  const auto sinceEnd = [ended] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended).count();
  };
  const auto left = static_cast<std::uint32_t>(std::max<long long>(0, waitMs_ - sinceEnd()));
  const auto wait = arrivals_->WaitAt(location_, left, stops);
  const auto afterMs = sinceEnd();
  const auto& arrival = wait.Arrival;
  const int stoppedBy = wait.Stopped ? stops.Signal() : 0;
  if (!arrival && wait.Stopped) {
    reporter.Note(port_ + ": the watch for its return was stopped after " + std::to_string(afterMs) +
                  " ms; nothing is known of its return");
    reporter.Emit(PortEvent("return_stopped", port_, {{"waited_ms", afterMs}}));
    return stoppedBy;
  }
  if (!arrival && wait.Lost) {
    // Before its time: "did not return" would be a guess.
    reporter.Note(port_ + ": cannot tell whether it returned: the device events were lost after " +
                  std::to_string(afterMs) + " ms");
    reporter.Emit(PortEvent("return_unknown", port_, {{"waited_ms", afterMs}}));
    return stoppedBy;
  }
  if (!arrival) {
    reporter.Note(port_ + ": did not return within " + waited);
    reporter.Emit(PortEvent("not_returned", port_, {{"waited_ms", std::min<long long>(afterMs, waitMs_)}}));
    return stoppedBy;
  }
  char usb[16];
  std::snprintf(usb, sizeof usb, "%04x:%04x", arrival->VendorId, arrival->ProductId);
  std::string ports;
  for (const auto& p : arrival->Ports) ports += (ports.empty() ? "" : ", ") + p;
  char after[32];
  std::snprintf(after, sizeof after, "%.1f s", static_cast<double>(afterMs) / 1000.0);
  reporter.Note(port_ + ": returned as USB " + usb + " at " + arrival->Location + " after " + after + " (" +
                (ports.empty() ? std::string("no serial port") : ports) + ")");
  reporter.Emit(
      PortEvent("returned", port_,
                {{"usb", usb}, {"location", arrival->Location}, {"ports", arrival->Ports}, {"after_ms", afterMs}}));
  return stoppedBy;
}

}  // namespace vintrel::cli
