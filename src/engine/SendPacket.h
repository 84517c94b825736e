#pragma once

#include <cstdint>
#include <span>
#include <stop_token>

namespace vintrel {

class Clock;
class ReplyLedger;
class SerialLink;
struct PacketRef;

// How the modem took one packet. AcceptedBySilence: no reply within the wait, which the protocol
// takes as acceptance, though nothing shows that a modem was there at all; the packet is owed
// its answer from then on (ReplyLedger), and a late one still counts. LinkFailed is neither
// accepted nor rejected: the packet may never have reached it. GoneAfterSending: the driver took
// the whole packet, then the device went before a reply could be read (a hang-up discards what
// the driver had not handed over yet, and ends the drain of a packet the device may have taken
// already); the boot ROM does so after the load's last packet, when it starts the loader.
// Stopped: a stop was requested while the reply was awaited; the modem's verdict is unknown.
// EarlierRejected: the late answer of a packet sent before this one rejected that packet
// (ReplyLedger::Rejected names it); the load ends there, this packet's answer unknown, and it
// may not have been written at all.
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

// The longest the modem may think about a packet; silence after that counts as acceptance.
inline constexpr std::uint32_t kReplyWaitMs = 1000;
// How long one wait for the reply may hold the thread before a stop request is seen.
inline constexpr std::uint32_t kReplySliceMs = 50;
inline constexpr std::size_t kReplyBufferSize = 1024;

// Stamps the Crc16 into the packet's last two bytes (whatever follows), writes and drains it,
// then waits up to kReplyWaitMs by the clock for the modem's reply. Answers belong to packets in
// order: bytes go first to the packets the ledger says are owed one (input already waiting is
// taken for them before the write, and a late rejection ends the exchange there, the packet
// unwritten), then one byte answers this packet: kAck accepts, anything else rejects. Every
// byte beyond that is ignored, as is input waiting before the write when nothing was owed.
// Silence accepts, and leaves the packet owed in the ledger. No open link: Rejected, nothing
// written. A stop request ends the wait within one slice.
[[nodiscard]] PacketOutcome SendPacket(SerialLink* link, std::span<std::uint8_t> packet, const PacketRef& ref,
                                       ReplyLedger& replies, Clock& clock, std::stop_token stop = {});

// After the load's last packet: the answers still owed are waited for once more, up to
// kReplyWaitMs, oldest first. Accepted: nothing is owed any more, every late answer an
// acknowledgement. AcceptedBySilence: the wait ran out with answers still owed, which silence
// accepts. EarlierRejected: a late answer rejected its packet (the ledger names it).
// GoneAfterSending: the device left the bus (the boot ROM starting the loader) before the rest
// came. Stopped: a stop request ended the wait.
[[nodiscard]] PacketOutcome AwaitOwedAnswers(SerialLink* link, ReplyLedger& replies, Clock& clock,
                                             std::stop_token stop = {});

}  // namespace vintrel
