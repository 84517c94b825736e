#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vintrel {

// Runs a look at the present devices on a thread of its own: at once when the system tells of
// a device change (WM_DEVICECHANGE to a hidden window, for the device interfaces asked for and
// the broadcasts of ports), and in any case every kLookIntervalMs. The notifications are only
// the fast path: Wine accepts the registration but sends nothing for its devices, and on
// Windows a serial driver need not register the COM port interface, so a silence says nothing.
class DeviceLookThread {
 public:
  static constexpr DWORD kLookIntervalMs = 250;

  // `look` runs on the thread only, never after the destructor has begun.
  DeviceLookThread(std::vector<GUID> interfaces, std::function<void()> look);
  ~DeviceLookThread();
  DeviceLookThread(const DeviceLookThread&) = delete;
  DeviceLookThread& operator=(const DeviceLookThread&) = delete;

  // Whether the looks run; Error() says why not.
  [[nodiscard]] bool Ok() const { return thread_.joinable(); }
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  void Run(std::vector<GUID> interfaces);

  HANDLE quit_ = nullptr;  // manual reset: the thread ends
  std::function<void()> look_;
  std::string error_;
  std::thread thread_;
};

}  // namespace vintrel
