#pragma once

#include <cstdint>
#include <span>
#include <stop_token>

#include "engine/ReplyLedger.h"

namespace vintrel {

class Clock;
class SerialLink;

// How the modem took one packet. AcceptedBySilence: no answer of its own within its window,
// which the protocol takes as acceptance, though nothing shows that a modem was there at all;
// or an older packet's late answer came and the modem's own answer did not follow at once. The
// packet is owed its answer from then on (ReplyLedger), and a late one still counts. LinkFailed
// is neither accepted nor rejected: the packet may never have reached it. GoneAfterSending: the
// driver took the whole packet, then the device went before a reply could be read (a hang-up
// discards what the driver had not handed over yet, and ends the drain of a packet the device
// may have taken already); the boot ROM does so after the load's last packet, when it starts
// the loader. Stopped: a stop was requested while the reply was awaited; the modem's verdict is
// unknown. EarlierRejected: the late answer of a packet sent before this one rejected that
// packet (ReplyLedger::Rejected names it); the load ends there, this packet's answer unknown,
// and it may not have been written at all.
enum class PacketOutcome {
  Accepted,
  AcceptedBySilence,
  Rejected,
  LinkFailed,
  GoneAfterSending,
  Stopped,
  EarlierRejected
};

[[nodiscard]] constexpr bool IsAccepted(PacketOutcome outcome) {
  return outcome == PacketOutcome::Accepted || outcome == PacketOutcome::AcceptedBySilence;
}

// How long one wait for the reply may hold the thread before a stop request is seen.
inline constexpr std::uint32_t kReplySliceMs = 50;
inline constexpr std::size_t kReplyBufferSize = 1024;

// Stamps the Crc16 into the packet's last two bytes (whatever follows), writes and drains it,
// then waits for the modem's answer; the ledger says which byte answers which packet. Before the
// write, input already waiting goes to the packets owed an answer, and an answer the timing may
// have displaced is given the modem's answer time to come. The wait ends at the packet's own answer (kAck accepts, anything else
// rejects), at kReplyWaitMs by the clock (silence accepts, and leaves the packet owed), or a
// little after an older packet's late answer, when its own answer did not follow. A late
// rejection of an older packet ends the exchange there: EarlierRejected. No open link:
// Rejected, nothing written. A stop request ends any wait within one slice.
[[nodiscard]] PacketOutcome SendPacket(SerialLink* link, std::span<std::uint8_t> packet, const PacketRef& ref,
                                       ReplyLedger& replies, Clock& clock, std::stop_token stop = {});

// After the load's last packet: the answers still owed are waited for, each up to its late
// limit (kLateLimitMs from its write or from the answer before it, whichever is later); where
// the timing gave the last answer to a later packet, the modem's answer time for the answer it
// may have displaced.
// Accepted: every packet owed was answered, with acknowledgements. AcceptedBySilence: some
// never were, which silence accepts. EarlierRejected: a late answer rejected its packet (the
// ledger names it). GoneAfterSending: the device left the bus (the boot ROM starting the
// loader) before the rest came. Stopped: a stop request ended the wait.
[[nodiscard]] PacketOutcome AwaitOwedAnswers(SerialLink* link, ReplyLedger& replies, Clock& clock,
                                             std::stop_token stop = {});

}  // namespace vintrel
