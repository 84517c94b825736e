#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <stop_token>

namespace vintrel {

// Turns the console's stop events into a stop request, for a console program on Windows, as
// StopSignals does with the signals on Linux: Ctrl+C and Ctrl+Break count as SIGINT, the
// console window closed as SIGHUP (the terminal went), logging off and shutting down as
// SIGTERM, so that the exit statuses are the same on both (128 + that number).
//
// Windows ends the process as soon as the handler returns from a close, logoff or shutdown
// event: the handler waits there, up to kCloseGraceMs, for Finish() with the program's status,
// so that the loads in flight close the loader file and then the port before the process goes.
// A second Ctrl+C ends the program at once. One at a time per process (the handler is global).
class ConsoleStops {
 public:
  // Windows gives a closing console about 5 s before it ends the process itself.
  static constexpr DWORD kCloseGraceMs = 4500;
  static constexpr int kSigHup = 1;
  static constexpr int kSigInt = 2;
  static constexpr int kSigTerm = 15;

  // How the process ends when a close event has been handled or a second Ctrl+C came (by
  // default EndProcessNow, which first removes what the program keeps on disk); tests put their
  // own in its place.
  using EndProcess = std::function<void(int status)>;

  // Throws std::system_error when the handler cannot be installed.
  explicit ConsoleStops(EndProcess endProcess = nullptr);
  ~ConsoleStops();
  ConsoleStops(const ConsoleStops&) = delete;
  ConsoleStops& operator=(const ConsoleStops&) = delete;

  [[nodiscard]] std::stop_token Token() const { return source_.get_token(); }
  // Signalled (manual reset) once a stop was asked, for WaitForMultipleObjects.
  [[nodiscard]] HANDLE StopEvent() const { return stopEvent_; }
  // The signal number the stop counts as, 0 while none has come.
  [[nodiscard]] int Signal() const { return signal_.load(); }

  // The program has closed everything and ends with this status; a close event waiting in the
  // handler ends the process with it. Without one, nothing happens: the caller returns it.
  void Finish(int status);

  // What Windows calls on its own thread for each console event; TRUE when taken.
  static BOOL WINAPI Handle(DWORD event);

 private:
  BOOL Take(DWORD event);

  std::stop_source source_;
  std::atomic<int> signal_{0};
  std::atomic<int> status_{-1};
  std::atomic<int> busy_{0};  // handlers running on Windows' threads
  HANDLE stopEvent_ = nullptr;
  HANDLE finishedEvent_ = nullptr;
  EndProcess endProcess_;
};

}  // namespace vintrel
