#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "engine/PacketRef.h"

namespace vintrel {

class LoadEvents;

// The answers one load is still owed. The boot ROM answers every packet with one byte, in the
// order of the packets: a packet whose wait ran out unanswered is owed one, and the next byte
// that comes is its late answer, before any byte can answer a later packet. Several may be
// owed at once (a modem that was silent for a while); they are answered oldest first. The
// ledger keeps each owed packet as it was sent, so that a late rejection names and shows the
// packet it rejects, and tells the load's events of every late answer and of every byte that
// answers nothing.
class ReplyLedger {
 public:
  struct OwedPacket {
    PacketRef Ref;
    std::vector<std::uint8_t> Bytes;  // as sent, checksum included
    std::uint32_t SentMs = 0;         // tick when its reply wait began
  };

  explicit ReplyLedger(LoadEvents* events = nullptr) : events_(events) {}

  [[nodiscard]] bool Owes() const { return !owed_.empty(); }
  [[nodiscard]] std::size_t OwedCount() const { return owed_.size(); }
  // The packet that a late answer rejected, once one has: the load ends on it.
  [[nodiscard]] const std::optional<OwedPacket>& Rejected() const { return rejected_; }

  // The packet's wait, begun at sentMs, ran out with no answer.
  void Owe(const PacketRef& ref, std::span<const std::uint8_t> packet, std::uint32_t sentMs);
  // Gives the bytes of one read, read at nowMs, to the owed packets, oldest first, one byte
  // each, and returns what is left for the packet being awaited. A late rejection takes the
  // rest of the read with it: nothing is left once Rejected() names a packet.
  [[nodiscard]] std::span<const std::uint8_t> Settle(std::span<const std::uint8_t> read, std::uint32_t nowMs);
  // Bytes that answer no packet: the rest of a read after its answers, or input that was
  // waiting before a packet was written. They decide nothing; the events hear of them.
  void Ignore(std::span<const std::uint8_t> bytes);

 private:
  LoadEvents* events_;
  std::deque<OwedPacket> owed_;
  std::optional<OwedPacket> rejected_;
};

}  // namespace vintrel
