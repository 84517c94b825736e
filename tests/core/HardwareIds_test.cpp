/*
 * Checks SplitHardwareIds, which reads NUL-separated strings only from the part of a buffer that
 * the span covers, stops at the first empty string, and keeps a last string even when no NUL ends
 * it.
 */
#include "link/HardwareIds.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vintrel {
namespace {

struct SplitCase {
  const char* name;
  std::string buffer;  // the whole buffer
  std::size_t size;    // how much of it the value fills
  std::vector<std::string> ids;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c) { return out << c.name; }

class SplitHardwareIdsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHardwareIdsTest, TakesTheStringsInsideTheValueOnly) {
  const auto& c = GetParam();
  // The whole buffer is built but only its first size bytes are passed, so any id taken from past
  // them would show a read beyond the value.
  const std::vector<std::uint8_t> buffer(c.buffer.begin(), c.buffer.end());
  EXPECT_EQ(SplitHardwareIds(std::span(buffer).first(c.size)), c.ids);
}

using namespace std::string_literals;

// In StopsAtFirstEmpty the double NUL after AB ends the list, so CD is never taken although it
// lies inside the value.
INSTANTIATE_TEST_SUITE_P(
    Data, SplitHardwareIdsTest,
    ::testing::Values(SplitCase{"Empty", "", 0, {}}, SplitCase{"OnlyTheEndMark", "\0\0"s, 2, {}},
                      SplitCase{"Two", "AB\0CD\0\0"s, 7, {"AB", "CD"}},
                      SplitCase{"StopsAtFirstEmpty", "AB\0\0CD\0\0"s, 8, {"AB"}},
                      SplitCase{"LastWithoutNul", "AB\0CD"s, 5, {"AB", "CD"}},
                      // Bytes beyond the value, left over from an earlier read, stay unread.
                      SplitCase{"StaleBytesBeyondTheValue", "AB\0CDEF\0\0"s, 4, {"AB", "C"}},
                      SplitCase{"NoNulAnywhere", std::string(256, 'X'), 256, {std::string(256, 'X')}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel
