#pragma once

#include "link/Clock.h"
#include "link/SerialPort.h"
#include "support/FakeClock.h"

namespace vintrel::test {

// The command owns what the factories make; these hand it the test's own doubles instead, so
// the test can look at them afterwards.
class BorrowedPort : public SerialPort {
 public:
  explicit BorrowedPort(SerialPort& port) : port_(port) {}
  PortResult Open(const std::string& path) override { return port_.Open(path); }
  PortResult Configure(const LineSettings& settings) override { return port_.Configure(settings); }
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    return port_.Write(bytes, timeoutMs);
  }
  LinkStatus Drain(std::uint32_t timeoutMs) override { return port_.Drain(timeoutMs); }
  ReadResult ReadAvailable(std::span<std::uint8_t> buffer) override { return port_.ReadAvailable(buffer); }
  WaitResult WaitReadable(std::uint32_t timeoutMs) override { return port_.WaitReadable(timeoutMs); }
  void Close() override { port_.Close(); }
  bool IsOpen() const override { return port_.IsOpen(); }
  std::string_view DevicePathPrefix() const override { return port_.DevicePathPrefix(); }

 private:
  SerialPort& port_;
};

class BorrowedClock : public Clock {
 public:
  explicit BorrowedClock(FakeClock& clock) : clock_(clock) {}
  std::uint32_t TickMs() override { return clock_.TickMs(); }

 private:
  FakeClock& clock_;
};

}  // namespace vintrel::test
