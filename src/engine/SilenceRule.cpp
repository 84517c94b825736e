#include "engine/SilenceRule.h"

namespace vintrel {

void SilenceRule::PacketDone(const PacketRef& ref, PacketOutcome outcome, bool lastOfLoad) {
  if (outcome == PacketOutcome::Accepted || outcome == PacketOutcome::Rejected) {
    answered_ = true;
    run_ = 0;
    return;
  }
  if (outcome != PacketOutcome::AcceptedBySilence || !answered_ || wentSilent_) return;
  // A late answer may still come for it; it ends the run then.
  if (lastOfLoad) return;
  if (run_++ == 0) silentFrom_ = ref;
  if (run_ >= kRunLimit) wentSilent_ = true;
}

void SilenceRule::AnsweredLate() {
  answered_ = true;
  run_ = 0;
}

}  // namespace vintrel
