#include "engine/HexDump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vintrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct DumpCase {
  const char* name;
  Bytes bytes;
  std::string text;  // written out by hand
};

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

class HexDumpTest : public ::testing::TestWithParam<DumpCase> {};

TEST_P(HexDumpTest, Rows) { EXPECT_EQ(HexDump(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Buffers, HexDumpTest,
    ::testing::Values(
        DumpCase{"Empty", {}, "\r\n"},
        DumpCase{"HeaderPacket",
                 {0xFE, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x82, 0xD2},
                 "\r\n0000: FE 00 FF 01 00 00 08 00 00 01 00 00 82 D2        *ю.я..........Т  *\r\n"},
        DumpCase{"EndPacket",
                 {0xED, 0x03, 0xFC, 0x99, 0xA0},
                 "\r\n0000: ED 03 FC 99 A0 " + Blanks(11 * 3) + " *н.ь.." + Blanks(11) + "*\r\n"},
        DumpCase{"PrintableBorders",
                 {0x1F, 0x20, 0x2E, 0x7E, 0x7F, 0xBF, 0xC0, 0xFF},
                 "\r\n0000: 1F 20 2E 7E 7F BF C0 FF " + Blanks(8 * 3) + " *. .~..Ая" + Blanks(8) + "*\r\n"},
        DumpCase{"ExactlyOneRow",
                 {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46},
                 "\r\n0000: 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  *0123456789ABCDEF*\r\n"},
        DumpCase{"SecondRowOfOne",
                 {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0},
                 "\r\n0000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  *................*\r\n"
                 "0010: E0 " +
                     Blanks(15 * 3) + " *а" + Blanks(15) + "*\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte's character cell, against the code page's letters written out in full.
TEST(HexDump, CyrillicHalfOfTheCodePage) {
  Bytes upper;
  for (int b = 0xC0; b <= 0xFF; ++b) upper.push_back(static_cast<std::uint8_t>(b));
  const std::string text = HexDump(upper);
  const std::string letters[] = {"АБВГДЕЖЗИЙКЛМНОП", "РСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдежзийклмноп", "рстуфхцчшщъыьэюя"};
  std::size_t at = 0;
  for (const auto& row : letters) {
    at = text.find(" *" + row + "*\r\n", at);
    EXPECT_NE(at, std::string::npos) << row;
  }
}

TEST(HexDump, DataPacketOfFullSize) {
  Bytes packet(1029, 0x41);
  const std::string text = HexDump(packet);
  const std::string lastRow =
      "0400: 41 41 41 41 41" + std::string(11 * 3, ' ') + "  *AAAAA" + std::string(11, ' ') + "*\r\n";
  ASSERT_GE(text.size(), lastRow.size());
  EXPECT_EQ(text.substr(text.size() - lastRow.size()), lastRow);
  // 65 rows, each 73 characters and CR LF, after the leading CR LF: all ASCII here.
  EXPECT_EQ(text.size(), 2u + 65u * 75u);
  EXPECT_NE(text.find("\r\n03F0: "), std::string::npos);
}

}  // namespace
}  // namespace vintrel
