#pragma once

#include <windows.h>

#include <stop_token>

#include "windows/ConsoleStops.h"

namespace vintrel {

// The console's stop events as a stop request for a command-line program, with the same
// signal numbers as on Linux (see ConsoleStops): Ctrl+C and Ctrl+Break 2, the console closed 1,
// logoff and shutdown 15. Construct it before any load starts. Throws std::system_error when
// the console's events cannot be watched.
class StopSignals {
 public:
  // The exit statuses of a stop, in the words of this system, for help texts.
  static constexpr const char* kStatusesHelp =
      "129 stopped by closing the console; 130 stopped by Ctrl+C or Ctrl+Break; 143 stopped by logging off or "
      "shutting down";

  StopSignals() = default;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  [[nodiscard]] std::stop_token Token() const { return stops_.Token(); }
  // Signalled once a stop was asked, for WaitForMultipleObjects.
  [[nodiscard]] HANDLE StopEvent() const { return stops_.StopEvent(); }
  // The signal that asked to stop, 0 while none has.
  [[nodiscard]] int Signal() const { return stops_.Signal(); }

  // The program has closed its loads (the loader file, then the port) and ends with this
  // status: a console close that waits for it ends the process now, with it.
  void Finish(int status) { stops_.Finish(status); }

 private:
  ConsoleStops stops_;
};

}  // namespace vintrel
