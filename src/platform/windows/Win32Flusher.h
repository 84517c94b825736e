#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "windows/Win32Comm.h"

namespace vintrel {

// FlushFileBuffers cannot be given a deadline, and a device that stops taking bytes holds it
// for good. It runs on a thread of its own, with its own handle of the port, started once per
// open port; the caller waits for each flush only until the deadline. The port and the thread
// share the flusher: a flush that never returns keeps its thread, and the thread keeps what
// it uses (its handle of the port included) until then.
class Win32Flusher {
 public:
  // Nothing when the thread or its handles cannot be had.
  [[nodiscard]] static std::shared_ptr<Win32Flusher> Start(Win32Comm& comm, HANDLE port, const std::string& path);
  // Whether a stuck flush still holds the device of this Win32 path open through its own
  // handle: opening it again is refused, and that is not another program's doing.
  [[nodiscard]] static bool Holds(const std::string& path);

  Win32Flusher(const Win32Flusher&) = delete;
  Win32Flusher& operator=(const Win32Flusher&) = delete;
  ~Win32Flusher();

  // Whether the port's transmit buffer emptied before the deadline; a signalled `stop` event
  // (nullptr: none) takes the flush back at once, as the deadline would.
  [[nodiscard]] bool Flush(DWORD timeoutMs, HANDLE stop = nullptr);
  [[nodiscard]] bool Stuck() const { return stuck_; }
  // Ends the thread when it is free; a stuck one lets go of everything when its flush returns.
  void Stop();

 private:
  Win32Flusher(Win32Comm& comm, std::string path) : comm_(comm), path_(std::move(path)) {}
  static DWORD WINAPI Run(void* parameter);

  Win32Comm& comm_;
  std::string path_;
  HANDLE port_ = nullptr;
  HANDLE request_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<bool> quit_{false};
  std::atomic<bool> flushed_{false};
  std::atomic<bool> stuck_{false};
};

}  // namespace vintrel
