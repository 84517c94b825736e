#include "engine/SilenceRule.h"

#include "engine/ReplyLedger.h"

namespace vintrel {

void SilenceRule::Heard() {
  heard_ = true;
  run_ = 0;
}

void SilenceRule::Quiet(const PacketRef& ref, std::uint32_t writtenMs) {
  // A modem that never answered is no modem gone silent: the end says so instead.
  if (!heard_) return;
  if (run_++ == 0) silentFrom_ = ref;
  if (run_ == kRunLimit) lastOfThreeMs_ = writtenMs;
}

bool SilenceRule::WentSilent(std::uint32_t nowMs) const {
  return run_ >= kRunLimit && nowMs - lastOfThreeMs_ >= kLateLimitMs;
}

}  // namespace vintrel
