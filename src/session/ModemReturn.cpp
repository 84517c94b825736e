#include "session/ModemReturn.h"

#include "session/LoadObserver.h"

namespace vintrel {

bool ReturnIsWatched(const LoadEnd& end) {
  return end.Failure == LoadEnd::Error::None && end.Outcome == LoadOutcome::Finished;
}

ModemReturn JudgeReturn(const ReturnSeen& seen, std::chrono::milliseconds wait) {
  if (!seen.Watched) return {ReturnVerdict::CannotWatch, {}, seen.AfterMs};
  const auto waitMs = static_cast<std::uint64_t>(wait.count());
  // The last moment of the wait still counts.
  if (seen.Arrival && seen.AfterMs <= waitMs) {
    const bool bootRom =
        seen.Arrival->VendorId == kBootRomIds.VendorId && seen.Arrival->ProductId == kBootRomIds.ProductId;
    return {bootRom ? ReturnVerdict::BackInBootMode : ReturnVerdict::LoaderStarted, *seen.Arrival, seen.AfterMs};
  }
  // The watch lasted through the wait (an arrival after it shows that as well) and saw nothing.
  if (seen.AfterMs >= waitMs) return {ReturnVerdict::NothingCame, {}, static_cast<std::uint32_t>(waitMs)};
  if (seen.Stopped) return {ReturnVerdict::Stopped, {}, seen.AfterMs};
  // The news was lost, or the watch ended early for no other reason: a guess either way.
  return {ReturnVerdict::CannotWatch, {}, seen.AfterMs};
}

}  // namespace vintrel
