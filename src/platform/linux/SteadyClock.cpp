#include "linux/SteadyClock.h"

#include <chrono>

namespace vintrel {

std::uint32_t SteadyClock::TickMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace vintrel
