#pragma once
// Helpers shared by the window tests.
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>
#include <QtTest>

#include "MainWindow.h"
#include "link/Clock.h"
#include "link/SerialPort.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"

namespace vintrel::test {

// The log pane's lines, one per text block: an empty line stays an entry of its own.
inline QStringList Lines(const QPlainTextEdit& memo) {
  QStringList lines;
  for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next()) lines << block.text();
  return lines;
}

inline QStringList Lines(const MainWindow& window) { return Lines(*window.findChild<QPlainTextEdit*>("Memo1")); }

// "2. Load" runs on a worker: a click returns at once, the command ends later.
[[nodiscard]] inline bool WaitForCommandEnd(const MainWindow& window, int timeoutMs = 30000) {
  return QTest::qWaitFor([&] { return !window.CommandRunning(); }, timeoutMs);
}

// The command owns what the factories make; these hand it the test's own doubles instead, so
// the test can look at them afterwards.
class BorrowedPort : public SerialPort {
 public:
  explicit BorrowedPort(FakeSerialPort& port) : port_(port) {}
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
  FakeSerialPort& port_;
};

class BorrowedClock : public Clock {
 public:
  explicit BorrowedClock(FakeClock& clock) : clock_(clock) {}
  std::uint32_t TickMs() override { return clock_.TickMs(); }

 private:
  FakeClock& clock_;
};

}  // namespace vintrel::test
