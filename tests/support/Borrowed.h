#pragma once

#include "link/Clock.h"
#include "link/ForwardingSerialPort.h"
#include "support/FakeClock.h"

namespace vintrel::test {

// The command owns what the factories make; these hand it the test's own doubles instead, so
// the test can look at them afterwards.
class BorrowedPort : public ForwardingSerialPort {
 public:
  using ForwardingSerialPort::ForwardingSerialPort;
};

class BorrowedClock : public Clock {
 public:
  explicit BorrowedClock(FakeClock& clock) : clock_(clock) {}
  std::uint32_t TickMs() override { return clock_.TickMs(); }

 private:
  FakeClock& clock_;
};

}  // namespace vintrel::test
