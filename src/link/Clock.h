#pragma once

#include <cstdint>

namespace vintrel {

// A millisecond tick counter that wraps at 32 bits; differences are taken modulo 2^32.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual std::uint32_t TickMs() = 0;
};

}  // namespace vintrel
