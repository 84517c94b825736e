#pragma once

#include "link/SerialPort.h"

namespace vintrel {

class Win32Flusher;

// A COM port through the Win32 comm functions. Opened for overlapped I/O so that every wait,
// the write's and the flush's included, ends at its deadline; a device that vanishes is a
// failed operation, never an empty answer.
class Win32SerialPort : public SerialPort {
 public:
  Win32SerialPort();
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

  // The Win32 path of a device path as the link builds it: "/dev/COM5" and "COM5" become
  // "\\.\COM5"; a path that already starts with "\\.\" stays as it is.
  [[nodiscard]] static std::string Win32DevicePath(const std::string& devicePath);

 private:
  // Whether the port still answers; false once the device has gone.
  [[nodiscard]] bool StillThere(unsigned long* queuedIn = nullptr) const;

  void* handle_ = nullptr;      // HANDLE of the port, nullptr when closed
  void* writeEvent_ = nullptr;  // manual-reset events of the overlapped operations
  void* readEvent_ = nullptr;
  void* waitEvent_ = nullptr;
  Win32Flusher* flusher_ = nullptr;  // the thread that flushes, started at the first flush
  bool waitCommWorks_ = true;   // false once WaitCommEvent proved unusable on this port
};

}  // namespace vintrel
