// The console's stop events under Wine, delivered as Windows delivers them: a call of the
// handler on a thread of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "console/windows/ConsoleStops.h"

namespace vintrel {
namespace {

// How the process would have ended; -1 while it would not have.
struct Ended {
  // Atomic because Handle ends the process from its own thread, here a std::async thread, while
  // the test thread reads the status.
  std::atomic<int> status{-1};
  // The callback keeps a pointer to this Ended, so the Ended must outlive the ConsoleStops built
  // from it.
  ConsoleStops::EndProcess Call() {
    return [this](int s) { status.store(s); };
  }
};

// A zero timeout only polls the event's state and never blocks.
bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// One console control event, the number ConsoleStops::Signal must report for it, and whether
// Handle holds on until Finish instead of returning at once.
struct EventCase {
  DWORD event;
  int signal;
  bool waitsForTheClose;
};

class ConsoleEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(ConsoleEventTest, StopsTheProgramAsItsSignal) {
  Ended ended;
  ConsoleStops stops(ended.Call());
  EXPECT_FALSE(stops.Token().stop_requested());
  EXPECT_FALSE(Signalled(stops.StopEvent()));

  // Handle is static and finds the live ConsoleStops by itself; running it on another thread is
  // how Windows calls it.
  auto handled = std::async(std::launch::async, [&] { return ConsoleStops::Handle(GetParam().event); });
  ASSERT_EQ(WaitForSingleObject(stops.StopEvent(), 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(stops.Token().stop_requested());
  EXPECT_EQ(stops.Signal(), GetParam().signal);
  if (GetParam().waitsForTheClose) {
    // Returning would let Windows end the process with the loads still open.
    EXPECT_EQ(handled.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Releases the waiting handler; this 5 is what EndProcess then receives.
    stops.Finish(5);
  }
  EXPECT_EQ(handled.get(), TRUE);
  // Ctrl+C and Ctrl+Break only ask for a stop, so nothing ends the process and the status stays
  // -1.
  EXPECT_EQ(ended.status.load(), GetParam().waitsForTheClose ? 5 : -1);
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleEventTest,
                         ::testing::Values(EventCase{CTRL_C_EVENT, 2, false}, EventCase{CTRL_BREAK_EVENT, 2, false},
                                           EventCase{CTRL_CLOSE_EVENT, 1, true}, EventCase{CTRL_LOGOFF_EVENT, 15, true},
                                           EventCase{CTRL_SHUTDOWN_EVENT, 15, true}));

// The first Ctrl+C only requests the stop; a second one, while that stop is still pending, ends at
// once with 130.
TEST(ConsoleStops, ASecondCtrlCEndsAtOnce) {
  Ended ended;
  ConsoleStops stops(ended.Call());
  EXPECT_EQ(ConsoleStops::Handle(CTRL_C_EVENT), TRUE);
  EXPECT_EQ(ended.status.load(), -1);
  EXPECT_EQ(ConsoleStops::Handle(CTRL_C_EVENT), TRUE);
  EXPECT_EQ(ended.status.load(), 130);
}

// A close arriving after Ctrl+C still blocks until Finish, and the code given to Finish, not a
// close code, ends the process.
TEST(ConsoleStops, ACloseDuringTheStopStillWaitsForTheProgram) {
  Ended ended;
  ConsoleStops stops(ended.Call());
  EXPECT_EQ(ConsoleStops::Handle(CTRL_C_EVENT), TRUE);
  auto handled = std::async(std::launch::async, [] { return ConsoleStops::Handle(CTRL_CLOSE_EVENT); });
  EXPECT_EQ(handled.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  stops.Finish(130);
  EXPECT_EQ(handled.get(), TRUE);
  EXPECT_EQ(ended.status.load(), 130);
}

// With no Finish, Handle returns only after kCloseGraceMs and ends with 129; 100 ms of slack
// covers coarse timers.
TEST(ConsoleStops, AProgramThatNeverFinishesIsEndedAfterTheGrace) {
  Ended ended;
  ConsoleStops stops(ended.Call());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ConsoleStops::Handle(CTRL_CLOSE_EVENT), TRUE);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(ConsoleStops::kCloseGraceMs - 100));
  EXPECT_EQ(ended.status.load(), 129);
}

// Destroying ConsoleStops releases a close still waiting, which then ends as the grace running out
// would, with 129.
TEST(ConsoleStops, GoingAwayLetsAWaitingCloseGo) {
  Ended ended;
  std::future<BOOL> handled;
  {
    ConsoleStops stops(ended.Call());
    handled = std::async(std::launch::async, [] { return ConsoleStops::Handle(CTRL_CLOSE_EVENT); });
    ASSERT_EQ(WaitForSingleObject(stops.StopEvent(), 5000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(handled.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(ended.status.load(), 129);
}

// With no ConsoleStops alive, Handle answers FALSE so the next handler, or Windows' default, takes
// the event.
TEST(ConsoleStops, WithoutOneWindowsKeepsItsOwnHandling) {
  EXPECT_EQ(ConsoleStops::Handle(CTRL_C_EVENT), FALSE);
  EXPECT_EQ(ConsoleStops::Handle(CTRL_CLOSE_EVENT), FALSE);
}

}  // namespace
}  // namespace vintrel
