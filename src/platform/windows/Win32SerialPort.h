#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "link/SerialPort.h"

namespace vintrel {

class Win32Comm;
class Win32Flusher;
struct Win32Request;

// A COM port through the Win32 comm functions. Opened for overlapped I/O so that every wait,
// the write's and the flush's included, ends at its deadline; a device that vanishes is a
// failed operation, never an empty answer. The records and buffers of the overlapped requests
// belong to the port, not to the caller: a request that does not end after its cancel keeps
// them for good, and the port is lost (closed; every later operation fails).
class Win32SerialPort : public SerialPort {
 public:
  Win32SerialPort();
  explicit Win32SerialPort(Win32Comm& comm);
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;
  ~Win32SerialPort() override;

  [[nodiscard]] PortResult Open(const std::string& devicePath) override;
  [[nodiscard]] PortResult Configure(const LineSettings& settings) override;
  [[nodiscard]] LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override;
  [[nodiscard]] LinkStatus Drain(std::uint32_t timeoutMs) override;
  [[nodiscard]] ReadResult ReadAvailable(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] WaitResult WaitReadable(std::uint32_t timeoutMs) override;
  void Close() override;
  [[nodiscard]] bool IsOpen() const override { return handle_ != nullptr; }
  [[nodiscard]] std::string_view DevicePathPrefix() const override { return "\\\\.\\"; }
  // The port's HANDLE while open, for tests that read the applied settings back.
  [[nodiscard]] void* NativeHandle() const { return handle_; }
  // Whether a request outlived its cancel and the port was given up.
  [[nodiscard]] bool Lost() const { return lost_; }

  // An event (HANDLE; nullptr: none) that is signalled when the load is to stop: a write or a
  // drain that waits for a stalled device is taken back at once, as at its deadline, instead
  // of waiting for that.
  void WatchStop(void* stopEvent) { stop_ = stopEvent; }

  // The Win32 path of a device path as the link builds it: "/dev/COM5" and "COM5" become
  // "\\.\COM5"; a path that already starts with "\\.\" stays as it is.
  [[nodiscard]] static std::string Win32DevicePath(const std::string& devicePath);

 private:
  // How a request ended: Done; Failed (an error, or taken back at its deadline: what moved
  // before still counts); Refused (the driver failed it at once, nothing moved); Stuck (it
  // outlived its cancel, and the port was given up).
  enum class Ending { Done, Failed, Refused, Stuck };

  // Whether the port still answers; false once the device has gone.
  [[nodiscard]] bool StillThere(unsigned long* queuedIn = nullptr, unsigned long* queuedOut = nullptr);
  // Waits for the request until the deadline or the stop event (nullptr: none), cancels it
  // there; Stuck when even the cancel does not end it.
  [[nodiscard]] Ending Finish(Win32Request& request, std::chrono::steady_clock::time_point deadline, void* stop,
                              unsigned long& transferred);
  // Hands one request to the driver (`start` makes the ReadFile or WriteFile call on the
  // request's record) and sees it to its end, as Finish does.
  template <typename Start>
  [[nodiscard]] Ending Submit(Win32Request& request, std::chrono::steady_clock::time_point deadline, void* stop,
                              unsigned long& transferred, Start start);
  // Gives the port up after a request that did not end: its records stay where they are.
  void MarkLost();
  [[nodiscard]] Win32Request* Ready(std::unique_ptr<Win32Request>& request);

  Win32Comm& comm_;
  void* handle_ = nullptr;  // HANDLE of the port, nullptr when closed
  std::string path_;
  std::unique_ptr<Win32Request> write_, read_;
  std::shared_ptr<Win32Flusher> flusher_;  // the thread that flushes, started at the first flush
  bool lost_ = false;
  void* stop_ = nullptr;                              // the stop event watched by writes and drains
  unsigned long knownQueued_ = 0;                     // what the last wait found queued, for the read after it
  std::chrono::steady_clock::time_point lastSent_{};  // when the last write or drain ended
};

}  // namespace vintrel
