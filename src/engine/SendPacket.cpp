#include "engine/SendPacket.h"

#include <algorithm>
#include <array>

#include "engine/Packets.h"
#include "link/Clock.h"
#include "link/SerialLink.h"

namespace vintrel {

PacketOutcome SendPacket(SerialLink* link, std::span<std::uint8_t> packet, Clock& clock, std::stop_token stop) {
  StampCrc(packet);  // the caller dumps the packet as sent, even when it goes nowhere
  if (link == nullptr || !link->IsOpen()) return PacketOutcome::Rejected;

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
  std::array<std::uint8_t, kReplyBufferSize> reply{};
  for (;;) {
    reply.fill(0);
    const ReadResult read = link->ReadAvailable(reply);
    if (read.Status == LinkStatus::Failed) return PacketOutcome::GoneAfterSending;
    if (read.Count > 0) return reply[0] == kAck ? PacketOutcome::Accepted : PacketOutcome::Rejected;

    // Unsigned difference: a tick counter that wraps during the wait changes nothing.
    const std::uint32_t elapsed = clock.TickMs() - t0;
    if (elapsed >= kReplyWaitMs) return PacketOutcome::AcceptedBySilence;  // a silent modem takes it
    if (stop.stop_requested()) return PacketOutcome::Stopped;

    const std::uint32_t slice = std::min(kReplySliceMs, kReplyWaitMs - elapsed);
    const WaitResult waited = link->WaitReadable(slice);
    if (waited == WaitResult::Failed) return PacketOutcome::GoneAfterSending;
  }
}

}  // namespace vintrel
