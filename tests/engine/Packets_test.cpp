/*
 * Checks the packet helpers byte by byte. Each builder fills a fresh buffer, numbers it, stamps
 * its CRC and returns the bytes, which are compared with wire bytes written out by hand. Separate
 * tests pin the number and complement fields, what fresh buffers hold, and where the CRC lands in
 * a full data packet.
 */
#include "engine/Packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace vintrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct LayoutCase {
  const char* name;
  std::function<Bytes()> build;  // fills a packet through the helpers and stamps its CRC
  Bytes wire;                    // written out by hand from the protocol's tables
};

Bytes Header(std::uint32_t type, std::uint32_t size, std::uint32_t address) {
  HeaderPacket p = NewHeaderPacket();
  FillHeader(p, type, size, address);
  StampCrc(p);
  return {p.begin(), p.end()};
}

// DataPacketBytes cuts the full-size buffer down to start, number, complement, payload and two CRC
// bytes, and the CRC is stamped on that cut view: 3 payload bytes make 8 on the wire.
Bytes Data(std::uint32_t number, const Bytes& payload) {
  DataPacket p = NewDataPacket();
  auto data = DataPayload(p, payload.size());
  std::copy(payload.begin(), payload.end(), data.begin());
  NumberPacket(p, number);
  auto wire = DataPacketBytes(p, payload.size());
  StampCrc(wire);
  return {wire.begin(), wire.end()};
}

Bytes End(std::uint32_t number) {
  EndPacket p = NewEndPacket();
  NumberPacket(p, number);
  StampCrc(p);
  return {p.begin(), p.end()};
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, BytesOnTheWire) { EXPECT_EQ(GetParam().build(), GetParam().wire); }

INSTANTIATE_TEST_SUITE_P(
    Packets, LayoutTest,
    ::testing::Values(LayoutCase{"Header",
                                 [] { return Header(1, 2048, 0x10000); },
                                 {0xFE, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x82, 0xD2}},
                      // Only the type's low byte travels; size and address are big-endian.
                      LayoutCase{"HeaderWideType",
                                 [] { return Header(0x1234, 0x01020304, 0xA0B0C0D0); },
                                 {0xFE, 0x00, 0xFF, 0x34, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 0x92, 0x18}},
                      LayoutCase{"DataFirst",
                                 [] {
                                   return Data(1, {0x61, 0x62, 0x63});
                                 },
                                 {0xDA, 0x01, 0xFE, 0x61, 0x62, 0x63, 0x28, 0x26}},
                      LayoutCase{"EndAfterTwo", [] { return End(3); }, {0xED, 0x03, 0xFC, 0x99, 0xA0}},
                      LayoutCase{"EndAfterNone", [] { return End(1); }, {0xED, 0x01, 0xFE, 0xDF, 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
  std::uint32_t number;
  std::uint8_t low, complement;
};

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

// Only the number's low byte is kept, and the complement is its bitwise inverse: 300 is 0x12C,
// giving 0x2C and 0xD3, and 256 wraps to 0x00 and 0xFF.
TEST_P(NumberTest, LowByteAndComplement) {
  EndPacket p = NewEndPacket();
  NumberPacket(p, GetParam().number);
  EXPECT_EQ(p[kNumberOffset], GetParam().low);
  EXPECT_EQ(p[kComplementOffset], GetParam().complement);
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberTest,
                         ::testing::Values(NumberCase{0, 0x00, 0xFF}, NumberCase{1, 0x01, 0xFE},
                                           NumberCase{255, 0xFF, 0x00}, NumberCase{256, 0x00, 0xFF},
                                           NumberCase{300, 0x2C, 0xD3}, NumberCase{301, 0x2D, 0xD2}));

// Data and end packets hold a zero number and complement until NumberPacket, while a fresh header
// already carries 0x00 and 0xFF. The data buffer is sized for the largest packet.
TEST(Packets, FreshBuffersCarryOnlyTheirStart) {
  const HeaderPacket h = NewHeaderPacket();
  EXPECT_EQ(Bytes(h.begin(), h.end()), Bytes({0xFE, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const DataPacket d = NewDataPacket();
  EXPECT_EQ(d[0], kDataStart);
  EXPECT_TRUE(std::all_of(d.begin() + 1, d.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(d.size(), 1029u);
  const EndPacket e = NewEndPacket();
  EXPECT_EQ(Bytes(e.begin(), e.end()), Bytes({0xED, 0, 0, 0, 0}));
}

// At kMaxData the cut view is the whole 1029-byte buffer: data fills offsets 3 to 1026, and the
// CRC takes 1027 and 1028 while the last data byte stays intact.
TEST(Packets, FullDataPacketStampsBehindTheLastDataByte) {
  DataPacket p = NewDataPacket();
  auto data = DataPayload(p, kMaxData);
  std::fill(data.begin(), data.end(), 0x5A);
  NumberPacket(p, 1);
  auto wire = DataPacketBytes(p, kMaxData);
  ASSERT_EQ(wire.size(), 1029u);
  StampCrc(wire);
  EXPECT_EQ(wire[1026], 0x5A);
  EXPECT_EQ(wire[1027], 0x98);
  EXPECT_EQ(wire[1028], 0xD7);
}

}  // namespace
}  // namespace vintrel
