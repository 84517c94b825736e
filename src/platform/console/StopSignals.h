#pragma once

#include <memory>
#include <stop_token>

namespace vintrel {

// Turns the system's requests to stop into a stop request for a command-line program, with the
// same numbers on both systems, so that the exit statuses (128 + the number) are the same:
// on Linux Ctrl+C (SIGINT), SIGTERM and SIGHUP; on Windows Ctrl+C and Ctrl+Break as 2, the
// console closed as 1, logging off and shutting down as 15. A second request ends the program
// at once, after removing what the program keeps on disk (see ForcedExit.h).
//
// Construct it on the main thread before any other thread starts: on Linux the signals are
// blocked there, so that every thread started later inherits that and only the watcher takes
// them; a signal that was ignored when the program started (nohup, a shell's background job)
// stays ignored. Throws std::system_error when the requests cannot be watched; nothing is
// blocked then.
class StopSignals {
 public:
  // The exit statuses of a stop, in the words of this system, for help texts.
  static const char* const kStatusesHelp;

  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  [[nodiscard]] std::stop_token Token() const;
  // The number of the request that asked to stop, 0 while none has.
  [[nodiscard]] int Signal() const;

  // The program has closed its loads (the loader file, then the port) and ends with this
  // status. Nothing waits for that on Linux (a signal's stop is asked, never imposed); a
  // Windows console that is being closed waits for it, and ends the process with it.
  void Finish(int status);

 private:
  struct Impl;  // the system's own means of watching
  std::unique_ptr<Impl> impl_;
};

}  // namespace vintrel
