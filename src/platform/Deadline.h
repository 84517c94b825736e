#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vintrel {

// The ports' waits are bounded by a point on the steady clock, so that a wait made of several
// system calls still ends when the first one was told to.
using SteadyTime = std::chrono::steady_clock::time_point;

[[nodiscard]] inline SteadyTime DeadlineAfter(std::uint32_t timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Milliseconds left until the deadline, rounded up so that a wait never ends early; 0 once
// past. Capped at 2^30, which suits both poll's int and Win32's DWORD.
[[nodiscard]] inline int MsLeft(SteadyTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= SteadyTime::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace vintrel
