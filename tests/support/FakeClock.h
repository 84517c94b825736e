#pragma once

#include <cstdint>

#include "link/Clock.h"

namespace vintrel::test {

// Time that moves only when told to, so a 1000 ms wait costs nothing and a wrap is one step.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::uint32_t start = 0) : now_(start) {}
  std::uint32_t TickMs() override { return now_; }
  void Advance(std::uint32_t ms) { now_ += ms; }  // wraps like the real counter
  [[nodiscard]] std::uint32_t Now() const { return now_; }

 private:
  std::uint32_t now_;
};

// Real-time tests against a silent line: every reading moves 250 ms on, so a 1000 ms reply
// wait passes after a few short real waits.
class HurriedClock : public Clock {
 public:
  explicit HurriedClock(std::uint32_t start = 0) : now_(start) {}
  std::uint32_t TickMs() override { return now_ += 250; }

 private:
  std::uint32_t now_;
};

}  // namespace vintrel::test
