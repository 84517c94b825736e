#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/LoaderImage.h"
#include "engine/SendPacket.h"

namespace vintrel {

enum class PacketKind { Header, Data, End };

// A packet's place in the transfer: its block (from 0) and its full number within the block
// (header 0, data 1, 2 ..., end = data count + 1), not only the 8 bits on the wire.
struct PacketRef {
  PacketKind Kind = PacketKind::Header;
  int Block = 0;
  std::uint32_t Number = 0;
  std::size_t DataBytes = 0;  // the block bytes it carries (data packets only)
};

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
};

}  // namespace vintrel
