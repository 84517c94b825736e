// The one judgement of a modem's return that both windows and vintrel-cli make.
#include "session/ModemReturn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "session/LoadObserver.h"

namespace vintrel {
namespace {

using std::chrono::milliseconds;

struct JudgeCase {
  const char* name;
  ReturnSeen seen;
  milliseconds wait;
  ReturnVerdict verdict;
  std::uint32_t afterMs;
};

void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.name; }

class JudgeReturnTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeReturnTest, GivesTheVerdict) {
  const auto& c = GetParam();
  const ModemReturn judged = JudgeReturn(c.seen, c.wait);
  EXPECT_EQ(judged.Verdict, c.verdict);
  EXPECT_EQ(judged.AfterMs, c.afterMs);
  if (c.verdict == ReturnVerdict::LoaderStarted || c.verdict == ReturnVerdict::BackInBootMode) {
    EXPECT_EQ(judged.Ids.VendorId, c.seen.Arrival->VendorId);
    EXPECT_EQ(judged.Ids.ProductId, c.seen.Arrival->ProductId);
  }
}

constexpr milliseconds kTen{10000};
constexpr UsbArrivalIds kLoader{0x12D1, 0x1C05};
constexpr UsbArrivalIds kBootRom{0x12D1, 0x1443};

INSTANTIATE_TEST_SUITE_P(
    Seen, JudgeReturnTest,
    ::testing::Values(
        // What came decides by its ids: only 12D1:1443 is the boot ROM.
        JudgeCase{"LoaderUnderItsOwnIds", {true, kLoader, 2345}, kTen, ReturnVerdict::LoaderStarted, 2345},
        JudgeCase{"BootRomAgain", {true, kBootRom, 800}, kTen, ReturnVerdict::BackInBootMode, 800},
        JudgeCase{"BootRomsProductUnderAnotherVendor",
                  {true, UsbArrivalIds{0x1443, 0x1443}, 0},
                  kTen,
                  ReturnVerdict::LoaderStarted,
                  0},
        JudgeCase{"BootRomsVendorWithAnotherProduct",
                  {true, UsbArrivalIds{0x12D1, 0x1442}, 0},
                  kTen,
                  ReturnVerdict::LoaderStarted,
                  0},
        JudgeCase{"BackBeforeTheLoadsEnd", {true, kBootRom, 0}, kTen, ReturnVerdict::BackInBootMode, 0},
        JudgeCase{"AtTheLastMomentOfTheWait", {true, kLoader, 10000}, kTen, ReturnVerdict::LoaderStarted, 10000},
        // Came after the wait: the wait was watched through and nothing came within it.
        JudgeCase{"AfterTheWait", {true, kBootRom, 10001}, kTen, ReturnVerdict::NothingCame, 10000},
        JudgeCase{"NothingWithinTheWholeWait", {true, std::nullopt, 10000}, kTen, ReturnVerdict::NothingCame, 10000},
        // An arrival is known even when the news was lost or the user stopped after it.
        JudgeCase{"ArrivalThenTheNewsLost", {true, kLoader, 300, true}, kTen, ReturnVerdict::LoaderStarted, 300},
        JudgeCase{"ArrivalThenAStop", {true, kBootRom, 300, false, true}, kTen, ReturnVerdict::BackInBootMode, 300},
        // Nothing known: never "did not return".
        JudgeCase{"NotAUsbDevice", {false, std::nullopt, 0}, kTen, ReturnVerdict::CannotWatch, 0},
        JudgeCase{"NotWatchedHowEverLong", {false, std::nullopt, 20000}, kTen, ReturnVerdict::CannotWatch, 20000},
        JudgeCase{
            "NewsLostBeforeTheEndOfTheWait", {true, std::nullopt, 4000, true}, kTen, ReturnVerdict::CannotWatch, 4000},
        JudgeCase{"EndedEarlyForNoReason", {true, std::nullopt, 4000}, kTen, ReturnVerdict::CannotWatch, 4000},
        JudgeCase{
            "StoppedBeforeTheEndOfTheWait", {true, std::nullopt, 800, false, true}, kTen, ReturnVerdict::Stopped, 800},
        JudgeCase{"StoppedWhenTheWaitWasOver",
                  {true, std::nullopt, 10000, false, true},
                  kTen,
                  ReturnVerdict::NothingCame,
                  10000},
        // Another wait, as vintrel-cli's --return-wait gives it.
        JudgeCase{
            "ShortWaitNothingCame", {true, std::nullopt, 300}, milliseconds(300), ReturnVerdict::NothingCame, 300},
        JudgeCase{"ShortWaitLateBootRom", {true, kBootRom, 301}, milliseconds(300), ReturnVerdict::NothingCame, 300}),
    [](const auto& info) { return std::string(info.param.name); });

struct WatchedCase {
  const char* name;
  LoadOutcome outcome;
  LoadEnd::Error failure;
  bool watched;
};

void PrintTo(const WatchedCase& c, std::ostream* out) { *out << c.name; }

class ReturnIsWatchedTest : public ::testing::TestWithParam<WatchedCase> {};

// A loader can only have started after a load that sent every block.
TEST_P(ReturnIsWatchedTest, OnlyAfterAFinishedLoad) {
  LoadEnd end;
  end.Outcome = GetParam().outcome;
  end.Failure = GetParam().failure;
  EXPECT_EQ(ReturnIsWatched(end), GetParam().watched);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReturnIsWatchedTest,
    ::testing::Values(WatchedCase{"Finished", LoadOutcome::Finished, LoadEnd::Error::None, true},
                      WatchedCase{"FinishedButTheFileFailed", LoadOutcome::Finished, LoadEnd::Error::LoaderFile, false},
                      WatchedCase{"Unexpected", LoadOutcome::Finished, LoadEnd::Error::Unexpected, false},
                      WatchedCase{"Rejected", LoadOutcome::Rejected, LoadEnd::Error::None, false},
                      WatchedCase{"LinkLost", LoadOutcome::LinkLost, LoadEnd::Error::None, false},
                      WatchedCase{"Stopped", LoadOutcome::Stopped, LoadEnd::Error::None, false},
                      WatchedCase{"WentSilent", LoadOutcome::WentSilent, LoadEnd::Error::None, false},
                      WatchedCase{"PortFailed", LoadOutcome::PortFailed, LoadEnd::Error::None, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel
