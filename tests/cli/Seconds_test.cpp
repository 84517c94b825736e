/*
 * Checks ParseSeconds, which takes only plain decimal text with at most one dot and at least one
 * digit, and SecondsText, which prints a millisecond count as seconds with up to three decimals
 * and no trailing zeros.
 */
#include "cli/Seconds.h"

#include <gtest/gtest.h>

#include <optional>

namespace vintrel::cli {
namespace {

struct ParseCase {
  const char* text;
  std::optional<double> seconds;
};

TEST(Seconds, OnlyDecimalDigitsAreANumberOfSeconds) {
  const ParseCase cases[] = {
      {"120", 120.0},
      {"0", 0.0},
      {"0.5", 0.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"4294967", 4294967.0},
      {"", std::nullopt},
      {".", std::nullopt},
      {"0x10", std::nullopt},
      {"1e2", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSeconds(c.text), c.seconds) << '"' << c.text << '"';
}

// 4294967295 is the largest std::uint32_t, so its text shows the widest value: seven whole digits
// and three decimals, still with no exponent form.
TEST(Seconds, TextIsNeverInExponentForm) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "0 s"},
      {300, "0.3 s"},
      {1, "0.001 s"},
      {1050, "1.05 s"},
      {10000, "10 s"},
      {120500, "120.5 s"},
      {4294967000U, "4294967 s"},
      {4294967295U, "4294967.295 s"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(SecondsText(ms), text) << ms;
}

}  // namespace
}  // namespace vintrel::cli
