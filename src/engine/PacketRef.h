#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace vintrel
