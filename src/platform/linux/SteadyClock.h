#pragma once

#include "link/Clock.h"

namespace vintrel {

class SteadyClock : public Clock {
 public:
  [[nodiscard]] std::uint32_t TickMs() override;
};

}  // namespace vintrel
