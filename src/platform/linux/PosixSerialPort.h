#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "link/SerialPort.h"

namespace vintrel {

// A tty through termios and poll: locked against other openers, raw, never waiting for longer
// than it is told.
class PosixSerialPort : public SerialPort {
 public:
  PosixSerialPort() = default;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;
  ~PosixSerialPort() override;

  [[nodiscard]] PortResult Open(const std::string& devicePath) override;
  [[nodiscard]] PortResult Configure(const LineSettings& settings) override;
  [[nodiscard]] LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override;
  [[nodiscard]] LinkStatus Drain(std::uint32_t timeoutMs) override;
  [[nodiscard]] ReadResult ReadAvailable(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] WaitResult WaitReadable(std::uint32_t timeoutMs) override;
  void Close() override;
  [[nodiscard]] bool IsOpen() const override { return fd_ >= 0; }
  [[nodiscard]] std::string_view DevicePathPrefix() const override { return "/dev/"; }

  [[nodiscard]] int Fd() const { return fd_; }

  // A descriptor that becomes readable when the load is to stop (-1: none): a write or drain
  // that waits for a stalled device gives up at once instead of at its deadline.
  void WatchStop(int stopFd) { stopFd_ = stopFd; }

 private:
  void LimitClosingWait();
  LinkStatus Noted(LinkStatus status);
  LinkStatus WriteAll(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs);
  LinkStatus DrainQueue(std::uint32_t timeoutMs);

  // Reads what has arrived into held_ while the tty still gives it; after a hang-up it never will.
  void Hold();

  int fd_ = -1;
  int stopFd_ = -1;
  std::vector<std::uint8_t> held_;                  // input read early, handed out by the next ReadAvailable
  bool failed_ = false;                             // a write or drain failed since the open
  bool closeWaits_ = false;                         // the driver's close would wait for its queue
  std::optional<unsigned short> savedClosingWait_;  // what the driver had before the open
  bool readableSeen_ = false;                       // the last wait saw input on a live device
};

}  // namespace vintrel
