#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/LoaderImage.h"
#include "engine/PacketRef.h"
#include "engine/SendPacket.h"

namespace vintrel {

// What a front end other than the log wants to follow of a load: progress counters, a trace
// of the wire, machine-readable events. Every call comes from the thread that runs the load,
// in the order of the log lines around it. The defaults do nothing.
class LoadEvents {
 public:
  virtual ~LoadEvents() = default;
  // The port is open and the loader file open again; the blocks go out next.
  virtual void TransferStarting(const BlockTable& /*table*/) {}
  virtual void BlockStarting(int /*index*/, const LoaderBlock& /*block*/) {}
  // Right before the packet goes to the port: every byte written and read until PacketDone
  // belongs to it.
  virtual void PacketSending(const PacketRef& /*ref*/) {}
  // The packet as sent (checksum included) and how the modem took it.
  virtual void PacketDone(const PacketRef& /*ref*/, PacketOutcome /*outcome*/,
                          std::span<const std::uint8_t> /*packet*/) {}
  // A packet reported done by silence (AcceptedBySilence) got its answer after all, afterMs
  // after it was sent: Accepted, or Rejected, which ends the load on that packet. The packet
  // as sent. It comes among the events of a later packet, or after the last one.
  virtual void AnsweredLate(const PacketRef& /*ref*/, PacketOutcome /*answer*/, std::uint32_t /*afterMs*/,
                            std::span<const std::uint8_t> /*packet*/) {}
  // Bytes that answer no packet (the rest of a read after the answers in it, or input that was
  // waiting before a packet was written); they change nothing.
  virtual void InputIgnored(std::span<const std::uint8_t> /*bytes*/) {}
};

}  // namespace vintrel
