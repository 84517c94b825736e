#include "engine/ReplyLedger.h"

#include <utility>

#include "engine/LoadEvents.h"
#include "engine/Packets.h"

namespace vintrel {

void ReplyLedger::Owe(const PacketRef& ref, std::span<const std::uint8_t> packet, std::uint32_t sentMs) {
  owed_.push_back({ref, std::vector<std::uint8_t>(packet.begin(), packet.end()), sentMs});
}

std::span<const std::uint8_t> ReplyLedger::Settle(std::span<const std::uint8_t> read, std::uint32_t nowMs) {
  while (!read.empty() && !owed_.empty() && !rejected_) {
    OwedPacket packet = std::move(owed_.front());
    owed_.pop_front();
    const std::uint8_t answer = read.front();
    read = read.subspan(1);
    // Unsigned difference, like the wait itself: a wrap of the tick counter changes nothing.
    const std::uint32_t afterMs = nowMs - packet.SentMs;
    const PacketOutcome verdict = answer == kAck ? PacketOutcome::Accepted : PacketOutcome::Rejected;
    if (events_ != nullptr) events_->AnsweredLate(packet.Ref, verdict, afterMs, packet.Bytes);
    if (verdict == PacketOutcome::Rejected) rejected_ = std::move(packet);
  }
  if (rejected_) {
    Ignore(read);
    return {};
  }
  return read;
}

void ReplyLedger::Ignore(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && events_ != nullptr) events_->InputIgnored(bytes);
}

}  // namespace vintrel
