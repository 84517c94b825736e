#include "window/ProgressBarState.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

namespace vintrel {
namespace {

// What a load does to the bar, and where the bar must stand afterwards.
struct BarCase {
  const char* name;
  std::function<void(ProgressBarState&)> steps;
  int max;
  int position;
};

class ProgressBarStateTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressBarStateTest, EndsWhereTheBarMustStand) {
  ProgressBarState bar;
  GetParam().steps(bar);
  EXPECT_EQ(bar.Max(), GetParam().max);
  EXPECT_EQ(bar.Position(), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Bars, ProgressBarStateTest,
                         ::testing::Values(BarCase{"Fresh", [](ProgressBarState&) {}, 100, 0},
                                           // A block of 1025 bytes: two packets on a bar of one KiB.
                                           BarCase{"StepsPastTheMaximumStay",
                                                   [](ProgressBarState& b) {
                                                     b.SetPosition(0);
                                                     b.SetMax(1);
                                                     b.Step(1);
                                                     b.Step(1);
                                                   },
                                                   1, 1},
                                           // A block of size 0 leaves an empty bar.
                                           BarCase{"MaximumZeroIsEmpty",
                                                   [](ProgressBarState& b) {
                                                     b.SetPosition(0);
                                                     b.SetMax(0);
                                                     b.Step(1);
                                                   },
                                                   0, 0},
                                           BarCase{"NewBlockStartsAgain",
                                                   [](ProgressBarState& b) {
                                                     b.SetMax(4);
                                                     b.Step(4);
                                                     b.SetPosition(0);
                                                     b.SetMax(2);
                                                     b.Step(1);
                                                   },
                                                   2, 1},
                                           BarCase{"SmallerMaximumPullsThePositionIn",
                                                   [](ProgressBarState& b) {
                                                     b.SetMax(10);
                                                     b.Step(8);
                                                     b.SetMax(3);
                                                   },
                                                   3, 3},
                                           BarCase{"PositionsOutOfRangeAreClamped",
                                                   [](ProgressBarState& b) {
                                                     b.SetMax(10);
                                                     b.SetPosition(25);
                                                   },
                                                   10, 10},
                                           BarCase{"StepsWithinRange",
                                                   [](ProgressBarState& b) {
                                                     b.SetMax(3);
                                                     b.Step(1);
                                                     b.Step(1);
                                                   },
                                                   3, 2},
                                           BarCase{"StepsUpToTheMaximum",
                                                   [](ProgressBarState& b) {
                                                     b.SetMax(3);
                                                     b.Step(1);
                                                     b.Step(1);
                                                     b.Step(1);
                                                   },
                                                   3, 3},
                                           BarCase{"FarPastTheMaximum",
                                                   [](ProgressBarState& b) {
                                                     b.SetMax(2);
                                                     for (int i = 0; i < 50; ++i) b.Step(1);
                                                   },
                                                   2, 2},
                                           BarCase{"NegativeValuesStayAtZero",
                                                   [](ProgressBarState& b) {
                                                     b.SetMax(-5);
                                                     b.SetPosition(-1);
                                                     b.Step(-3);
                                                   },
                                                   0, 0},
                                           BarCase{"NoOverflowAtTheTop",
                                                   [](ProgressBarState& b) {
                                                     b.SetMax(INT_MAX);
                                                     b.SetPosition(INT_MAX);
                                                     b.Step(INT_MAX);
                                                   },
                                                   INT_MAX, INT_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel
