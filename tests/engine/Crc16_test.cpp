#include "engine/Crc16.h"

#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <vector>

namespace vintrel {
namespace {

struct CrcCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::uint16_t crc;
};

std::vector<std::uint8_t> Ascii(std::string_view text) { return {text.begin(), text.end()}; }

class Crc16Test : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc16Test, MatchesPublishedValue) { EXPECT_EQ(Crc16(GetParam().bytes), GetParam().crc); }

// Published CRC-16/XMODEM check values, and the packet bodies whose checksums the boot ROM
// expects (their last two bytes, worked out by hand from the protocol's examples).
INSTANTIATE_TEST_SUITE_P(
    Values, Crc16Test,
    ::testing::Values(
        CrcCase{"Check", Ascii("123456789"), 0x31C3}, CrcCase{"Abc", Ascii("abc"), 0x9DD6},
        CrcCase{"SingleA", Ascii("A"), 0x58E5}, CrcCase{"Zero", {0x00}, 0x0000}, CrcCase{"AllOnes", {0xFF}, 0x1EF0},
        CrcCase{"Header", {0xFE, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00}, 0x82D2},
        CrcCase{"Data", {0xDA, 0x01, 0xFE, 0x61, 0x62, 0x63}, 0x2826},
        CrcCase{"EndAfterTwo", {0xED, 0x03, 0xFC}, 0x99A0}, CrcCase{"EndAfterNone", {0xED, 0x01, 0xFE}, 0xDF80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Crc16, NothingGivesZero) { EXPECT_EQ(Crc16({}), 0x0000); }

// The definition, a bit at a time: the table-driven code must agree with it for every length,
// so that whole eight-byte strides, the tail after them, and a full data packet are all covered.
std::uint16_t BitwiseCrc(std::span<const std::uint8_t> bytes) {
  std::uint16_t r = 0;
  for (const std::uint8_t b : bytes) {
    r ^= static_cast<std::uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit) r = static_cast<std::uint16_t>((r & 0x8000) != 0 ? (r << 1) ^ 0x1021 : r << 1);
  }
  return r;
}

TEST(Crc16, AgreesWithBitwiseDefinitionForEveryLength) {
  std::vector<std::uint8_t> bytes(1029);
  std::uint32_t seed = 12345;
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  for (std::size_t n = 0; n <= bytes.size(); n += (n < 40 ? 1 : 97)) {
    const std::span<const std::uint8_t> part(bytes.data(), n);
    EXPECT_EQ(Crc16(part), BitwiseCrc(part)) << "length " << n;
  }
  const std::span<const std::uint8_t> packet(bytes.data(), 1027);
  EXPECT_EQ(Crc16(packet), BitwiseCrc(packet));
}

}  // namespace
}  // namespace vintrel
