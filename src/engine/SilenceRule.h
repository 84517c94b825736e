#pragma once

#include <cstdint>

#include "engine/PacketRef.h"

namespace vintrel {

// When a modem has gone silent: it answered, then kRunLimit packets in a row had their whole
// windows without a byte from it, and it stayed quiet until the last of them was past its late
// limit, so that none of the three can still be answered. It still reads, it no longer
// answers, and the rest would be "accepted" a second each. Any byte from the modem ends a run:
// a modem that is only slow, or that leaves a packet unanswered here and there, never goes
// silent so. The load's last packet is judged after the load, where this no longer counts.
class SilenceRule {
 public:
  static constexpr int kRunLimit = 3;

  // The modem sent something: an answer, in time or late, or any other byte.
  void Heard();
  // A packet, written at writtenMs, had its whole window without a byte.
  void Quiet(const PacketRef& ref, std::uint32_t writtenMs);

  // Whether, at nowMs, the run is long enough and old enough to be sure of.
  [[nodiscard]] bool WentSilent(std::uint32_t nowMs) const;
  // The first packet of the unanswered run, and its length.
  [[nodiscard]] const PacketRef& SilentFrom() const { return silentFrom_; }
  [[nodiscard]] int Run() const { return run_; }

 private:
  bool heard_ = false;
  int run_ = 0;
  PacketRef silentFrom_;
  std::uint32_t lastOfThreeMs_ = 0;  // when the run's third packet was written
};

}  // namespace vintrel
