#include "engine/Crc16.h"

#include <array>
#include <cstddef>

namespace vintrel {
namespace {

using Table = std::array<std::uint16_t, 256>;

// Slicing by eight: table k holds the CRC of byte x followed by k zero bytes, so eight bytes
// fold in with eight independent look-ups instead of a chain of eight dependent ones.
constexpr std::size_t kSlices = 8;

constexpr std::array<Table, kSlices> MakeTables() {
  std::array<Table, kSlices> t{};
  for (unsigned x = 0; x < 256; ++x) {
    std::uint16_t r = static_cast<std::uint16_t>(x << 8);
    for (int bit = 0; bit < 8; ++bit) {
      r = static_cast<std::uint16_t>((r & 0x8000) != 0 ? (r << 1) ^ 0x1021 : r << 1);
    }
    t[0][x] = r;
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (unsigned x = 0; x < 256; ++x) {
      const std::uint16_t prev = t[k - 1][x];
      t[k][x] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

constexpr std::array<Table, kSlices> kTables = MakeTables();

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint32_t r = 0;
  for (; n >= kSlices; n -= kSlices, p += kSlices) {
    r = static_cast<std::uint32_t>(kTables[7][(r >> 8) ^ p[0]]) ^ kTables[6][(r & 0xFF) ^ p[1]] ^ kTables[5][p[2]] ^
        kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
  }
  for (; n > 0; --n, ++p) r = ((r << 8) & 0xFFFF) ^ kTables[0][(r >> 8) ^ *p];
  return static_cast<std::uint16_t>(r);
}

}  // namespace vintrel
