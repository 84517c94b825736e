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

}  // namespace vintrel::test
