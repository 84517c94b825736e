#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/SerialPort.h"
#include "support/FakeClock.h"

namespace vintrel::test {

// A scripted port. Time passes only in WaitReadable (on the given FakeClock): input scheduled
// for a moment arrives once the clock reaches it. Records every call that matters.
class FakeSerialPort : public SerialPort {
 public:
  explicit FakeSerialPort(FakeClock* clock = nullptr) : clock_(clock) {}

  // Script.
  std::optional<std::string> openFailure;       // reason to refuse Open with
  std::optional<std::string> configureFailure;  // reason to refuse Configure with
  PortFailure openFailureKind = PortFailure::Other;
  PortFailure configureFailureKind = PortFailure::Other;
  std::string openFailureAdvice;  // the platform's own advice with the open failure
  bool writeFails = false;
  bool drainFails = false;
  bool readFails = false;  // the device is gone: reads and waits fail
  // Bytes already waiting before anything is written.
  void Arrive(std::vector<std::uint8_t> bytes);
  // Bytes that arrive afterMs after the next write ends (one portion each; ReadAvailable never
  // returns two portions at once, like a device whose bytes come in separate reads).
  void ArriveAfterWrite(std::uint32_t afterMs, std::vector<std::uint8_t> bytes);

  // Record.
  std::vector<std::string> openedPaths;
  std::optional<LineSettings> configured;
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<std::uint32_t> writeTimeouts;
  std::vector<std::uint32_t> drainTimeouts;
  std::vector<std::uint32_t> waitTimeouts;
  int readCalls = 0;
  int closeCalls = 0;

  // What is still waiting to be read, portion by portion.
  [[nodiscard]] std::vector<std::uint8_t> Unread() const;

  PortResult Open(const std::string& devicePath) override;
  PortResult Configure(const LineSettings& settings) override;
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override;
  LinkStatus Drain(std::uint32_t timeoutMs) override;
  ReadResult ReadAvailable(std::span<std::uint8_t> buffer) override;
  WaitResult WaitReadable(std::uint32_t timeoutMs) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  std::string_view DevicePathPrefix() const override { return "/dev/"; }

 private:
  struct Portion {
    std::uint32_t atMs;  // clock time when it becomes readable
    std::vector<std::uint8_t> bytes;
  };
  void Deliver();

  FakeClock* clock_;
  bool open_ = false;
  std::deque<std::vector<std::uint8_t>> arrived_;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> afterWrite_;
  std::vector<Portion> scheduled_;
};

}  // namespace vintrel::test
