#pragma once

#include <cstdint>
#include <cstdlib>

namespace vintrel::test {

// The first seed of a randomised test's runs: VINTREL_PROPERTY_SEED when set, to repeat a run
// that failed (its message names the seed), else a fixed one, so that every run is the same.
inline std::uint32_t PropertySeed() {
  if (const char* seed = std::getenv("VINTREL_PROPERTY_SEED")) {
    return static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10));
  }
  return 20261214;
}

}  // namespace vintrel::test
