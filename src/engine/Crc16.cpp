#include "engine/Crc16.h"

#include <array>

namespace vintrel {
namespace {

// Entry k is the carry-less product of k and 0x1021: two look-ups per byte, 32 bytes of table.
constexpr std::array<std::uint16_t, 16> kNibbleTable = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

constexpr std::uint16_t Step(std::uint16_t r, unsigned nibble) {
  return static_cast<std::uint16_t>(kNibbleTable[(nibble ^ (r >> 12)) & 0x0F] ^ ((r << 4) & 0xFFFF));
}

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t r = 0;
  for (const std::uint8_t b : bytes) {
    r = Step(r, b >> 4);
    r = Step(r, b & 0x0F);
  }
  return r;
}

}  // namespace vintrel
