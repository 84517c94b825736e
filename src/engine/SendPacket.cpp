#include "engine/SendPacket.h"

#include <algorithm>
#include <array>

#include "engine/Packets.h"
#include "engine/ReplyLedger.h"
#include "link/Clock.h"
#include "link/SerialLink.h"

namespace vintrel {
namespace {

using ReplyBuffer = std::array<std::uint8_t, kReplyBufferSize>;

// Reads before a write never wait; a line that keeps on delivering cannot hold the packet back
// longer than this many reads.
constexpr int kMaxReadsBeforeWrite = 64;

// Input that came before the packet is written cannot be its answer: it goes to the packets
// that are owed one, the rest is ignored. False when a late answer rejected an owed packet.
// A read that fails is left to the write and the wait to find out.
[[nodiscard]] bool SettleWaitingInput(SerialLink& link, ReplyLedger& replies, Clock& clock, ReplyBuffer& reply) {
  for (int i = 0; i < kMaxReadsBeforeWrite; ++i) {
    reply.fill(0);
    const ReadResult read = link.ReadAvailable(reply);
    if (read.Status == LinkStatus::Failed || read.Count == 0) return true;
    const auto rest = replies.Settle(std::span<const std::uint8_t>(reply).first(read.Count), clock.TickMs());
    if (replies.Rejected()) return false;
    replies.Ignore(rest);
  }
  return true;
}

}  // namespace

PacketOutcome SendPacket(SerialLink* link, std::span<std::uint8_t> packet, const PacketRef& ref, ReplyLedger& replies,
                         Clock& clock, std::stop_token stop) {
  StampCrc(packet);  // the caller dumps the packet as sent, even when it goes nowhere
  if (link == nullptr || !link->IsOpen()) return PacketOutcome::Rejected;

  ReplyBuffer reply{};
  if (!SettleWaitingInput(*link, replies, clock, reply)) return PacketOutcome::EarlierRejected;

  // A port may give up a wait for a stalled device when a stop comes: that is the stop's doing.
  if (link->Write(packet) == LinkStatus::Failed) {
    return stop.stop_requested() ? PacketOutcome::Stopped : PacketOutcome::LinkFailed;
  }
  // The driver took every byte; a device that goes now may have taken the packet as well
  // (it answered and left before the drain saw the queue empty). One that is still there and
  // took nothing within the deadline has stalled: the packet never left, whatever comes next.
  if (link->Flush() == LinkStatus::Failed) {
    if (stop.stop_requested()) return PacketOutcome::Stopped;
    const WaitResult after = link->WaitReadable(0);
    if (after == WaitResult::TimedOut) return PacketOutcome::LinkFailed;
    if (after == WaitResult::Failed) return PacketOutcome::GoneAfterSending;
    // Input is there: the reply the device gave before it went; it is judged below.
  }

  const std::uint32_t t0 = clock.TickMs();
  for (;;) {
    reply.fill(0);
    const ReadResult read = link->ReadAvailable(reply);
    if (read.Status == LinkStatus::Failed) return PacketOutcome::GoneAfterSending;
    if (read.Count > 0) {
      // The packets that are owed an answer take theirs first; the next byte is this one's.
      const auto rest = replies.Settle(std::span<const std::uint8_t>(reply).first(read.Count), clock.TickMs());
      if (replies.Rejected()) return PacketOutcome::EarlierRejected;
      if (!rest.empty()) {
        replies.Ignore(rest.subspan(1));
        return rest.front() == kAck ? PacketOutcome::Accepted : PacketOutcome::Rejected;
      }
    }

    // Unsigned difference: a tick counter that wraps during the wait changes nothing.
    const std::uint32_t elapsed = clock.TickMs() - t0;
    if (elapsed >= kReplyWaitMs) {
      replies.Owe(ref, packet, t0);
      return PacketOutcome::AcceptedBySilence;  // a silent modem takes it, and may still answer
    }
    if (stop.stop_requested()) return PacketOutcome::Stopped;

    const std::uint32_t slice = std::min(kReplySliceMs, kReplyWaitMs - elapsed);
    const WaitResult waited = link->WaitReadable(slice);
    if (waited == WaitResult::Failed) return PacketOutcome::GoneAfterSending;
  }
}

PacketOutcome AwaitOwedAnswers(SerialLink* link, ReplyLedger& replies, Clock& clock, std::stop_token stop) {
  if (replies.Rejected()) return PacketOutcome::EarlierRejected;
  if (!replies.Owes()) return PacketOutcome::Accepted;
  if (link == nullptr || !link->IsOpen()) return PacketOutcome::AcceptedBySilence;

  const std::uint32_t t0 = clock.TickMs();
  ReplyBuffer reply{};
  for (;;) {
    reply.fill(0);
    const ReadResult read = link->ReadAvailable(reply);
    if (read.Status == LinkStatus::Failed) return PacketOutcome::GoneAfterSending;
    if (read.Count > 0) {
      replies.Ignore(replies.Settle(std::span<const std::uint8_t>(reply).first(read.Count), clock.TickMs()));
      if (replies.Rejected()) return PacketOutcome::EarlierRejected;
      if (!replies.Owes()) return PacketOutcome::Accepted;
    }

    const std::uint32_t elapsed = clock.TickMs() - t0;
    if (elapsed >= kReplyWaitMs) return PacketOutcome::AcceptedBySilence;
    if (stop.stop_requested()) return PacketOutcome::Stopped;

    const std::uint32_t slice = std::min(kReplySliceMs, kReplyWaitMs - elapsed);
    if (link->WaitReadable(slice) == WaitResult::Failed) return PacketOutcome::GoneAfterSending;
  }
}

}  // namespace vintrel
