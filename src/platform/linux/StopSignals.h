#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

namespace vintrel {

// Turns Ctrl+C (SIGINT), SIGTERM and SIGHUP into a stop request. Construct it on the main
// thread before any other thread starts: the signals are blocked there, so that every thread
// started later inherits that and only the watcher takes them. A signal that was ignored when
// the program started (nohup, a shell's background job) stays ignored. A second signal ends
// the program at once (after removing what the program keeps on disk, see ForcedExit.h). Throws std::system_error when the signals cannot be watched; nothing is
// blocked then.
class StopSignals {
 public:
  // The exit statuses of a stop, in the words of this system, for help texts.
  static constexpr const char* kStatusesHelp = "129 stopped by SIGHUP; 130 stopped by Ctrl+C; 143 stopped by SIGTERM";

  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  [[nodiscard]] std::stop_token Token() const { return source_.get_token(); }
  // Readable once a stop was requested, for waits in poll().
  [[nodiscard]] int StopFd() const { return stopFd_; }
  // The signal that asked to stop, 0 while none has.
  [[nodiscard]] int Signal() const { return signal_.load(); }

  // The program has closed its loads and ends with this status. Nothing waits for that on
  // Linux (a signal's stop is asked, never imposed); Windows' console close waits for it.
  void Finish(int /*status*/) {}

 private:
  void Watch();
  void Release() noexcept;

  std::stop_source source_;
  std::atomic<int> signal_{0};
  int signalFd_ = -1;
  int stopFd_ = -1;
  int quitFd_ = -1;
  bool blocked_ = false;
  std::thread watcher_;
};

}  // namespace vintrel
