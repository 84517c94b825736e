#pragma once

#include <cstdint>
#include <span>
#include <stop_token>

namespace vintrel {

class Clock;
class SerialLink;

// How the modem took one packet. AcceptedBySilence: no reply within the wait, which the protocol
// takes as acceptance, though nothing shows that a modem was there at all. LinkFailed is neither
// accepted nor rejected: the packet may never have reached it. GoneAfterSending: the driver took
// the whole packet, then the device went before a reply could be read (a hang-up discards what
// the driver had not handed over yet, and ends the drain of a packet the device may have taken
// already); the boot ROM does so after the load's last packet, when it starts the loader.
// Stopped: a stop was requested while the reply was awaited; the modem's verdict is unknown.
enum class PacketOutcome { Accepted, AcceptedBySilence, Rejected, LinkFailed, GoneAfterSending, Stopped };

[[nodiscard]] constexpr bool IsAccepted(PacketOutcome outcome) {
  return outcome == PacketOutcome::Accepted || outcome == PacketOutcome::AcceptedBySilence;
}

// The longest the modem may think about a packet; silence after that counts as acceptance.
inline constexpr std::uint32_t kReplyWaitMs = 1000;
// How long one wait for the reply may hold the thread before a stop request is seen.
inline constexpr std::uint32_t kReplySliceMs = 50;
inline constexpr std::size_t kReplyBufferSize = 1024;

// Stamps the Crc16 into the packet's last two bytes (whatever follows), writes and drains it,
// then waits up to kReplyWaitMs by the clock for the modem's reply: silence or a first byte
// kAck accepts, any other first byte rejects. Bytes after the first of the deciding portion
// are dropped; bytes arriving later stay for the next packet. No open link: Rejected, nothing
// written. A stop request ends the wait within one slice.
[[nodiscard]] PacketOutcome SendPacket(SerialLink* link, std::span<std::uint8_t> packet, Clock& clock,
                                       std::stop_token stop = {});

}  // namespace vintrel
