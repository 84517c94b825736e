#include "engine/Format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vintrel {
namespace {

struct FormatCase {
  const char* format;
  std::int64_t value;
  const char* expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, RendersOneValue) {
  const auto& c = GetParam();
  EXPECT_EQ(Format(c.format, c.value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, FormatTest,
                         ::testing::Values(FormatCase{"%d", 0, "0"}, FormatCase{"%d", -5, "-5"},
                                           FormatCase{"%d", 4294967295LL, "4294967295"}, FormatCase{"%x", 0xBEF, "BEF"},
                                           FormatCase{"%.8x", 0xBEF, "00000BEF"},
                                           FormatCase{"%.8x", 0xDEADBEEF, "DEADBEEF"},
                                           FormatCase{"%.4x", 0x400, "0400"}, FormatCase{"%.2x", 0x7, "07"},
                                           FormatCase{"%08x", 0x30000, "   30000"},
                                           FormatCase{"%08x", 0x12345678, "12345678"},
                                           FormatCase{"%08x", 0xFFFFFFFF, "FFFFFFFF"}, FormatCase{"%5d", 42, "   42"},
                                           FormatCase{"%.3d", 7, "007"}, FormatCase{"%d%%", 50, "50%"},
                                           FormatCase{"%q", 1, "%q"}, FormatCase{"tail %", 1, "tail %"}));

TEST(Format, TakesArgumentsInOrderAndKeepsText) {
  EXPECT_EQ(Format("Загрузка блока %d, адрес=%08x, размер=%d", 1, std::uint32_t{0x30000}, std::uint32_t{4096}),
            "Загрузка блока 1, адрес=   30000, размер=4096");
  EXPECT_EQ(Format("%.8x. %.8x %.8x %.8x", 1u, 0xA00u, 0x10000u, 0x100u), "00000001. 00000A00 00010000 00000100");
}

TEST(Format, UnsignedValuesAboveTwoGigabytesStayPositive) {
  EXPECT_EQ(Format("размер=%d", std::uint32_t{0x80000000}), "размер=2147483648");
}

TEST(Format, MissingArgumentsRenderAsZero) { EXPECT_EQ(Format("%d and %d", 3), "3 and 0"); }

}  // namespace
}  // namespace vintrel
