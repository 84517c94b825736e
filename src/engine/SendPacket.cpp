#include "engine/SendPacket.h"

#include <algorithm>
#include <array>
#include <optional>

#include "engine/Packets.h"
#include "link/Clock.h"
#include "link/SerialLink.h"

namespace vintrel {
namespace {

using ReplyBuffer = std::array<std::uint8_t, kReplyBufferSize>;

// Reads before a write never wait; a line that keeps on delivering cannot hold the packet back
// longer than this many reads.
constexpr int kMaxReadsBeforeWrite = 64;

// The milliseconds from now until `at`, none when it has passed (ticks wrap).
[[nodiscard]] std::uint32_t Until(std::uint32_t at, std::uint32_t now) {
  const auto left = static_cast<std::int32_t>(at - now);
  return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

// One read, its bytes given to the ledger. False when the port says the device is gone.
[[nodiscard]] bool ReadInto(SerialLink& link, ReplyLedger& replies, Clock& clock, ReplyBuffer& reply,
                            std::size_t* count = nullptr) {
  const ReadResult read = link.ReadAvailable(reply);
  if (count != nullptr) *count = read.Status == LinkStatus::Failed ? 0 : read.Count;
  if (read.Status == LinkStatus::Failed) return false;
  if (read.Count > 0) replies.Read(std::span<const std::uint8_t>(reply).first(read.Count), clock.TickMs());
  return true;
}

// Before a packet goes out: input that is already there answers the packets written before it,
// and where the timing gave the last answer to a later packet, the answer it may have displaced
// is given its moment to come. Nothing to report when the packet may go.
[[nodiscard]] std::optional<PacketOutcome> BeforeWrite(SerialLink& link, ReplyLedger& replies, Clock& clock,
                                                       const std::stop_token& stop, ReplyBuffer& reply) {
  // A read that fails is left to the write and the wait to find out.
  for (int i = 0; i < kMaxReadsBeforeWrite; ++i) {
    std::size_t count = 0;
    if (!ReadInto(link, replies, clock, reply, &count) || count == 0) break;
    if (replies.Rejected()) return PacketOutcome::EarlierRejected;
  }
  while (const auto soon = replies.DisplacedAnswerSoonMs()) {
    const std::uint32_t left = Until(*soon, clock.TickMs());
    if (left == 0) break;
    if (stop.stop_requested()) return PacketOutcome::Stopped;
    if (link.WaitReadable(std::min(kReplySliceMs, left)) == WaitResult::Failed) return PacketOutcome::GoneAfterSending;
    if (!ReadInto(link, replies, clock, reply)) return PacketOutcome::GoneAfterSending;
    if (replies.Rejected()) return PacketOutcome::EarlierRejected;
  }
  replies.ForgetDisplaced(clock.TickMs());
  return std::nullopt;
}

}  // namespace

PacketOutcome SendPacket(SerialLink* link, std::span<std::uint8_t> packet, const PacketRef& ref, ReplyLedger& replies,
                         Clock& clock, std::stop_token stop) {
  StampCrc(packet);  // the caller dumps the packet as sent, even when it goes nowhere
  if (link == nullptr || !link->IsOpen()) return PacketOutcome::Rejected;

  ReplyBuffer reply{};
  if (const auto ended = BeforeWrite(*link, replies, clock, stop, reply)) return *ended;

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
  replies.Written(ref, packet, t0);
  for (;;) {
    if (!ReadInto(*link, replies, clock, reply)) return PacketOutcome::GoneAfterSending;
    // Only the awaited packet's own answer is on time; a late one is an older packet's.
    if (const auto& rejection = replies.Rejected()) {
      return rejection->Late ? PacketOutcome::EarlierRejected : PacketOutcome::Rejected;
    }
    if (replies.CurrentAnswer()) return PacketOutcome::Accepted;

    // Unsigned difference: a tick counter that wraps during the wait changes nothing.
    const std::uint32_t now = clock.TickMs();
    const std::uint32_t elapsed = now - t0;
    const auto moveOnAt = replies.MoveOnAtMs();
    if (elapsed >= kReplyWaitMs || (moveOnAt && Until(*moveOnAt, now) == 0)) {
      replies.StopAwaiting(elapsed >= kReplyWaitMs);
      return PacketOutcome::AcceptedBySilence;  // a silent modem takes it, and may still answer
    }
    if (stop.stop_requested()) return PacketOutcome::Stopped;

    std::uint32_t slice = std::min(kReplySliceMs, kReplyWaitMs - elapsed);
    if (moveOnAt) slice = std::min(slice, Until(*moveOnAt, now));
    if (link->WaitReadable(slice) == WaitResult::Failed) return PacketOutcome::GoneAfterSending;
  }
}

PacketOutcome AwaitOwedAnswers(SerialLink* link, ReplyLedger& replies, Clock& clock, std::stop_token stop) {
  replies.StopAwaiting();
  if (replies.Rejected()) return PacketOutcome::EarlierRejected;
  // Unanswered before the end is not the end's to report.
  const std::uint64_t unansweredBefore = replies.UnansweredCount();
  const auto outcome = [&] {
    return replies.UnansweredCount() > unansweredBefore ? PacketOutcome::AcceptedBySilence : PacketOutcome::Accepted;
  };
  if (link == nullptr || !link->IsOpen()) return replies.Owes() ? PacketOutcome::AcceptedBySilence : outcome();
  // Nothing owed and no answer displaced: whatever the line holds now belongs to no packet.
  if (!replies.Owes() && !replies.DisplacedAnswerLateMs()) return outcome();

  ReplyBuffer reply{};
  for (;;) {
    if (!ReadInto(*link, replies, clock, reply)) return PacketOutcome::GoneAfterSending;
    if (replies.Rejected()) return PacketOutcome::EarlierRejected;
    const std::uint32_t now = clock.TickMs();
    replies.Expire(now);
    std::optional<std::uint32_t> until = replies.OldestDeadlineMs();
    if (!until) until = replies.DisplacedAnswerLateMs();
    if (!until || Until(*until, now) == 0) return outcome();
    if (stop.stop_requested()) return PacketOutcome::Stopped;
    if (link->WaitReadable(std::min(kReplySliceMs, Until(*until, now))) == WaitResult::Failed) {
      return PacketOutcome::GoneAfterSending;
    }
  }
}

}  // namespace vintrel
