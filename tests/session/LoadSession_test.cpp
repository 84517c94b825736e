// The load session: what the observer hears is what the command does to a window, in the same
// order; a box holds the load until it is closed; a stop ends the reply wait at once and the
// load still reports its end; the file and then the port are closed before the end is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/LoadCommand.h"
#include "session/LoadSession.h"
#include "window/WindowSteps.h"
#include "support/FakeClock.h"
#include "support/Borrowed.h"
#include "support/RecordingObserver.h"
#include "support/FakeSerialPort.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using test::BorrowedClock;
using test::BorrowedPort;
using test::FakeClock;
using test::FakeSerialPort;
using test::MakeImage;
using test::RecordingObserver;
using test::TempFile;

constexpr const char* kPortEntry = "ttyUSB0 - USB modem [BOOT_3G]";
constexpr const char* kStoppedLine = "Загрузка остановлена по запросу пользователя.";

// Two blocks with a short last packet each: 3 + 2 data packets, 9 packets in all.
test::TestImage TwoBlocks() { return MakeImage({{1, 3000, 0x30000, 0}, {2, 1500, 0x40000, 0}}); }

LoadRequest RequestFor(const std::string& loaderPath) {
  LoadRequest request;
  request.Port = RequestedPort{"ttyUSB0", "/dev/ttyUSB0", kPortEntry};
  request.LoaderPath = loaderPath;
  request.LogPackets = true;
  return request;
}

// A modem that acknowledges every packet as soon as it has it.
class AckingPort : public FakeSerialPort {
 public:
  using FakeSerialPort::FakeSerialPort;
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    ArriveAfterWrite(1, {0xAA});
    return FakeSerialPort::Write(bytes, timeoutMs);
  }
};

// Records every report as a window would show it, with hooks that run on the session's thread.
// Its box stays up until the test closes it.
class Recorder : public RecordingObserver {
 public:
  void PortFailed(const FailedPort& failure) override {
    const std::lock_guard lock(mutex_);
    RecordingObserver::PortFailed(failure);
  }
  Box ShowPortFailure(const FailedPort&) override {
    const std::lock_guard lock(mutex_);
    ++boxes_;
    changed_.notify_all();
    return Box::Showing;
  }
  void PacketSending(const PacketRef& ref) override {
    RecordingObserver::PacketSending(ref);
    if (onSending) onSending(ref);
  }
  void Ended(const LoadEnd& ended) override {
    if (onEnded) onEnded();
    const std::lock_guard lock(mutex_);
    end = ended;
    changed_.notify_all();
  }

  // Waits for what the session reports on its own thread; the test's timeout catches a hang.
  void AwaitMessage() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return boxes_ > 0; });
  }
  [[nodiscard]] bool Ended() {
    const std::lock_guard lock(mutex_);
    return end.has_value();
  }

  RecordingObserver& window = *this;
  std::optional<LoadEnd> end;
  std::function<void(const PacketRef&)> onSending;
  std::function<void()> onEnded;

 private:
  int boxes_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The same command on this thread, straight onto a recorder: the oracle for the reports.
RecordingObserver Direct(const std::string& loaderPath, FakeSerialPort& port, FakeClock& clock) {
  RecordingObserver window;
  LoadCommand(RequestFor(loaderPath), port, clock, window);
  return window;
}

// A whole session over the borrowed doubles, waited for; the recorder holds what it saw.
void RunSession(const std::string& loaderPath, FakeSerialPort& port, FakeClock& clock, Recorder& seen) {
  LoadSession(RequestFor(loaderPath), std::make_unique<BorrowedPort>(port), std::make_unique<BorrowedClock>(clock),
              seen)
      .Join();
}

TEST(LoadSession, ReportsWhatTheCommandDoesInOrder) {
  TempFile file("usbloader.bin", TwoBlocks().bytes);
  FakeClock directClock;
  AckingPort directPort(&directClock);
  const RecordingObserver direct = Direct(file.Path(), directPort, directClock);

  FakeClock clock;
  AckingPort port(&clock);
  Recorder seen;
  {
    LoadSession load(RequestFor(file.Path()), std::make_unique<BorrowedPort>(port),
                     std::make_unique<BorrowedClock>(clock), seen);
    load.Join();
  }
  ASSERT_TRUE(seen.end.has_value());
  EXPECT_EQ(seen.end->Outcome, LoadOutcome::Finished);
  EXPECT_EQ(seen.end->Failure, LoadEnd::Error::None);
  EXPECT_EQ(seen.window.log, direct.log);
  EXPECT_EQ(seen.window.progressMax, direct.progressMax);
  EXPECT_EQ(seen.window.progressPosition, direct.progressPosition);
  EXPECT_TRUE(seen.window.messages.empty());
  EXPECT_EQ(port.writes, directPort.writes);
  EXPECT_EQ(port.openedPaths, std::vector<std::string>{"/dev/ttyUSB0"});
  EXPECT_EQ(port.closeCalls, 1);
}

// How the modem answered, as the end's tally tells it. The window's log for a silent modem is
// the log of a good load; only the tally tells. A modem that refuses the first packet has
// answered: it is there and in its boot mode.
TEST(LoadSession, TheTallySaysHowTheModemAnswered) {
  struct Case {
    const char* name;
    std::function<void(FakeSerialPort&)> script;  // nothing: the modem acknowledges every packet
    LoadOutcome outcome;
    int sent, acknowledged, bySilence, rejected;
    bool neverAnswered;
  };
  const Case cases[] = {
      {"acknowledged", nullptr, LoadOutcome::Finished, 9, 9, 0, 0, false},
      {"silent", [](FakeSerialPort&) {}, LoadOutcome::Finished, 9, 0, 9, 0, true},
      {"first packet rejected", [](FakeSerialPort& p) { p.ArriveAfterWrite(1, {0x55}); }, LoadOutcome::Rejected, 1, 0,
       0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file("usbloader.bin", TwoBlocks().bytes);
    FakeClock clock;
    AckingPort acking(&clock);
    FakeSerialPort scripted(&clock);
    if (c.script) c.script(scripted);
    FakeSerialPort& port = c.script ? scripted : acking;
    Recorder seen;
    RunSession(file.Path(), port, clock, seen);
    ASSERT_TRUE(seen.end.has_value());
    EXPECT_EQ(seen.end->Outcome, c.outcome);
    EXPECT_EQ(seen.end->Failure, LoadEnd::Error::None);
    if (c.outcome == LoadOutcome::Finished) EXPECT_EQ(seen.window.log.back(), "Загрузка окончена.");
    EXPECT_EQ(seen.end->Packets.Sent, c.sent);
    EXPECT_EQ(seen.end->Packets.Acknowledged, c.acknowledged);
    EXPECT_EQ(seen.end->Packets.AcceptedBySilence, c.bySilence);
    EXPECT_EQ(seen.end->Packets.Rejected, c.rejected);
    EXPECT_EQ(seen.end->ModemNeverAnswered(), c.neverAnswered);
  }
}

// Acknowledges every packet at once but one, whose answer comes after its wait has run out.
class OneLateAnswerPort : public FakeSerialPort {
 public:
  OneLateAnswerPort(FakeClock* clock, std::size_t late, std::uint8_t answer)
      : FakeSerialPort(clock), late_(late), answer_(answer) {}
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    // Answers come in order: the packet after the late one is answered after it.
    if (writes.size() == late_) {
      ArriveAfterWrite(1200, {answer_});
    } else if (writes.size() == late_ + 1) {
      ArriveAfterWrite(201, {0xAA});
    } else {
      ArriveAfterWrite(1, {0xAA});
    }
    return FakeSerialPort::Write(bytes, timeoutMs);
  }

 private:
  std::size_t late_;
  std::uint8_t answer_;
};

// An answer after the wait is still the packet's own: a late acknowledgement is no silence,
// and a late rejection is counted and ends the load, the packet after it left without a verdict.
TEST(LoadSession, ALateAnswerIsCountedForItsPacket) {
  struct Case {
    const char* name;
    std::size_t late;
    std::uint8_t answer;
    LoadOutcome outcome;
    int sent, acknowledged, acknowledgedLate, bySilence, rejected;
  };
  const Case cases[] = {
      {"late acknowledgement", 3, 0xAA, LoadOutcome::Finished, 9, 9, 1, 0, 0},
      {"late acknowledgement of the last packet", 8, 0xAA, LoadOutcome::Finished, 9, 9, 1, 0, 0},
      {"late rejection", 3, 0x55, LoadOutcome::Rejected, 4, 3, 0, 0, 1},
      {"late rejection of the last packet", 8, 0x13, LoadOutcome::Rejected, 9, 8, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file("usbloader.bin", TwoBlocks().bytes);
    FakeClock clock;
    OneLateAnswerPort port(&clock, c.late, c.answer);
    Recorder seen;
    RunSession(file.Path(), port, clock, seen);
    ASSERT_TRUE(seen.end.has_value());
    EXPECT_EQ(seen.end->Outcome, c.outcome);
    EXPECT_EQ(seen.end->Packets.Sent, c.sent);
    EXPECT_EQ(seen.end->Packets.Acknowledged, c.acknowledged);
    EXPECT_EQ(seen.end->Packets.AcknowledgedLate, c.acknowledgedLate);
    EXPECT_EQ(seen.end->Packets.AcceptedBySilence, c.bySilence);
    EXPECT_EQ(seen.end->Packets.Rejected, c.rejected);
    EXPECT_FALSE(seen.end->ModemNeverAnswered());
  }
}

// Answers the first `acked` packets, takes the rest in silence, and leaves the bus once it has
// the last of `packets`, before its answer can be read.
class DepartingPort : public FakeSerialPort {
 public:
  DepartingPort(FakeClock* clock, std::size_t acked, std::size_t packets)
      : FakeSerialPort(clock), acked_(acked), packets_(packets) {}
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    if (writes.size() < acked_) ArriveAfterWrite(1, {0xAA});
    const LinkStatus status = FakeSerialPort::Write(bytes, timeoutMs);
    if (writes.size() == packets_) readFails = true;
    return status;
  }

 private:
  std::size_t acked_, packets_;
};

struct DepartureCase {
  const char* name;
  std::size_t acked;
  bool neverAnswered;
};

class LoadSessionDepartureTest : public ::testing::TestWithParam<DepartureCase> {};

// Leaving the bus after the last packet ends the load as the boot ROM starting its loader;
// counted apart, it is no answer: a port that never answered and then went is no success.
TEST_P(LoadSessionDepartureTest, IsCountedApartFromTheAnswers) {
  const auto& c = GetParam();
  TempFile file("usbloader.bin", TwoBlocks().bytes);
  FakeClock clock;
  DepartingPort port(&clock, c.acked, 9);
  Recorder seen;
  RunSession(file.Path(), port, clock, seen);
  ASSERT_TRUE(seen.end.has_value());
  EXPECT_EQ(seen.end->Outcome, LoadOutcome::Finished);
  EXPECT_EQ(seen.window.log.back(), "Загрузка окончена.");
  EXPECT_EQ(seen.end->Packets.Sent, 9);
  EXPECT_EQ(seen.end->Packets.Departed, 1);
  EXPECT_EQ(seen.end->Packets.Acknowledged, static_cast<int>(c.acked));
  EXPECT_EQ(seen.end->Packets.AcceptedBySilence, 8 - static_cast<int>(c.acked));
  EXPECT_EQ(seen.end->ModemNeverAnswered(), c.neverAnswered);
}

INSTANTIATE_TEST_SUITE_P(Modems, LoadSessionDepartureTest,
                         ::testing::Values(DepartureCase{"AnsweredBefore", 8, false},
                                           DepartureCase{"OneAnswerIsEnough", 1, false},
                                           DepartureCase{"NeverAnswered", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadSession, AnEmptyPortListEndsAfterTheListingWithoutTouchingAPort) {
  TempFile file("usbloader.bin", TwoBlocks().bytes);
  FakeClock clock;
  FakeSerialPort port(&clock);
  Recorder seen;
  LoadRequest request = RequestFor(file.Path());
  request.Port.reset();
  LoadSession(request, std::make_unique<BorrowedPort>(port), std::make_unique<BorrowedClock>(clock), seen).Join();
  ASSERT_TRUE(seen.end.has_value());
  EXPECT_EQ(seen.end->Outcome, LoadOutcome::NoPorts);
  EXPECT_TRUE(port.openedPaths.empty());
  EXPECT_EQ(seen.window.log.back(), "");  // the listing's empty line is the last entry
}

TEST(LoadSession, ABoxHoldsTheLoadUntilItIsClosed) {
  TempFile file("usbloader.bin", TwoBlocks().bytes);
  FakeClock clock;
  FakeSerialPort port(&clock);
  port.openFailure = "busy";
  Recorder seen;
  LoadSession load(RequestFor(file.Path()), std::make_unique<BorrowedPort>(port),
                   std::make_unique<BorrowedClock>(clock), seen);
  seen.AwaitMessage();
  EXPECT_EQ(seen.window.messages.back(), std::string("Ошибка открытия ") + kPortEntry);
  EXPECT_FALSE(seen.window.messageDetails.back().empty());
  EXPECT_FALSE(seen.Ended()) << "the end came while the box was still up";

  load.MessageClosed();
  load.Join();
  ASSERT_TRUE(seen.end.has_value());
  EXPECT_EQ(seen.end->Outcome, LoadOutcome::PortFailed);
  ASSERT_TRUE(seen.end->PortFailed.has_value());
  EXPECT_EQ(PortFailureBoxOf(*seen.end->PortFailed).Text, std::string("Ошибка открытия ") + kPortEntry);
  EXPECT_EQ(seen.end->Packets.Sent, 0);
  EXPECT_FALSE(seen.end->ModemNeverAnswered());
  EXPECT_TRUE(port.writes.empty());
  EXPECT_FALSE(port.configured.has_value());
}

// The front end goes away while the load waits for its box: the load ends and says so.
TEST(LoadSession, GoingAwayDuringABoxEndsTheLoad) {
  TempFile file("usbloader.bin", TwoBlocks().bytes);
  FakeClock clock;
  FakeSerialPort port(&clock);
  port.openFailure = "busy";
  Recorder seen;
  auto load = std::make_unique<LoadSession>(RequestFor(file.Path()), std::make_unique<BorrowedPort>(port),
                                            std::make_unique<BorrowedClock>(clock), seen);
  seen.AwaitMessage();
  load.reset();
  ASSERT_TRUE(seen.end.has_value());
  EXPECT_EQ(seen.end->Outcome, LoadOutcome::PortFailed);
  EXPECT_TRUE(port.writes.empty());
}

// A stop while the reply to a packet is awaited: the wait ends before its 1000 ms, nothing more
// is sent, the file and the port are closed, and the log says why the load stopped.
struct SessionStopCase {
  const char* name;
  int stopAtPacket;  // the stop comes as this packet (counted from 0) goes out
};

class SessionStopTest : public ::testing::TestWithParam<SessionStopCase> {};

TEST_P(SessionStopTest, EndsTheReplyWaitAndClosesEverything) {
  TempFile file("usbloader.bin", TwoBlocks().bytes);
  FakeClock clock;
  FakeSerialPort port(&clock);  // silent: every wait would last its whole 1000 ms
  Recorder seen;
  LoadSession* session = nullptr;
  std::latch known(1);  // the session's thread may reach its first packet before `session` is set
  int sending = 0;
  std::uint32_t stoppedAt = 0;
  seen.onSending = [&](const PacketRef&) {
    if (sending++ == GetParam().stopAtPacket) {
      stoppedAt = clock.Now();
      known.wait();
      session->RequestStop();
    }
  };
  bool portClosedBeforeEnd = false;
  seen.onEnded = [&] { portClosedBeforeEnd = !port.IsOpen() && port.closeCalls == 1; };
  {
    LoadSession load(RequestFor(file.Path()), std::make_unique<BorrowedPort>(port),
                     std::make_unique<BorrowedClock>(clock), seen);
    session = &load;
    known.count_down();
    load.Join();
  }
  ASSERT_TRUE(seen.end.has_value());
  EXPECT_EQ(seen.end->Outcome, LoadOutcome::Stopped);
  EXPECT_EQ(seen.window.log.back(), kStoppedLine);
  EXPECT_LT(clock.Now() - stoppedAt, 1000u) << "the reply wait ran its full time";
  EXPECT_EQ(static_cast<int>(port.writes.size()), GetParam().stopAtPacket + 1);
  EXPECT_TRUE(portClosedBeforeEnd);
  EXPECT_EQ(seen.end->Packets.Sent, GetParam().stopAtPacket);
}

INSTANTIATE_TEST_SUITE_P(Stops, SessionStopTest,
                         ::testing::Values(SessionStopCase{"AtTheFirstHeader", 0}, SessionStopCase{"AtADataPacket", 2},
                                           SessionStopCase{"AtTheSecondBlocksEnd", 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that ends inside a block: the end carries the error box's text, and by the time it is
// told the port was closed.
TEST(LoadSession, AFileErrorEndsWithTheErrorBoxTextAfterThePortClosed) {
  const auto whole = TwoBlocks();
  TempFile file("usbloader.bin",
                MakeImage({{1, 3000, 0x30000, 0}, {2, 1500, 0x40000, 0}}, whole.bytes.size() - 100).bytes);
  FakeClock clock;
  FakeSerialPort port(&clock);
  Recorder seen;
  bool portClosedBeforeEnd = false;
  seen.onEnded = [&] { portClosedBeforeEnd = !port.IsOpen() && port.closeCalls == 1; };
  RunSession(file.Path(), port, clock, seen);
  ASSERT_TRUE(seen.end.has_value());
  EXPECT_EQ(seen.end->Failure, LoadEnd::Error::LoaderFile);
  ASSERT_FALSE(seen.end->ErrorBoxText.empty());
  EXPECT_EQ(seen.end->ErrorBoxText.back(), '.');
  EXPECT_TRUE(portClosedBeforeEnd);
  EXPECT_TRUE(std::find(seen.window.log.begin(), seen.window.log.end(), "Загрузка окончена.") == seen.window.log.end());
}

// What a window takes from the queue: the reports in order, the bar's steps merged, a box and
// the end waking it at once.
TEST(WindowSteps, KeepsTheOrderAndMergesTheBarsSteps) {
  int wakes = 0;
  WindowSteps steps([&wakes] { ++wakes; });
  steps.Log("one");
  steps.ProgressStep(1);
  steps.ProgressStep(1);
  steps.ProgressStep(1);
  steps.Log("two");
  steps.ProgressStep(1);
  EXPECT_EQ(wakes, 1) << "one wake until the window takes the steps";
  EXPECT_FALSE(steps.Urgent());

  std::vector<WindowStep> taken;
  steps.Take(taken);
  using Kind = WindowStep::Kind;
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0].What, Kind::Log);
  EXPECT_EQ(taken[1].What, Kind::BarStep);
  EXPECT_EQ(taken[1].Value, 3);
  EXPECT_EQ(taken[2].Text, "two");
  EXPECT_EQ(taken[3].Value, 1);
  EXPECT_FALSE(steps.Pending());

  steps.Log("three");
  steps.Message("box", "details");
  EXPECT_EQ(wakes, 3) << "a box wakes the window even when it was told of steps already";
  EXPECT_TRUE(steps.Urgent());
  steps.Ended(LoadEnd{});
  EXPECT_EQ(wakes, 4);
  steps.Take(taken);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[1].Details, "details");
  EXPECT_EQ(taken[2].What, Kind::End);
}

// The window's bar counts the current block in KiB, one step per data packet begun: a block of
// 3000 bytes has a bar of 2, which its three packets fill; the block's line comes first.
TEST(WindowSteps, TheBarCountsTheBlockInKibibytesAndStepsPerPacket) {
  WindowSteps steps([] {});
  LoadObserver& reports = steps.Reports();
  reports.BlockStarting(0, {1, 3000, 0x30000, 0}, {0, 0, 3, 0, 3000});
  for (std::uint32_t p = 1; p <= 3; ++p) reports.Progress({0, p, 3, std::min<std::uint64_t>(p * 1024, 3000), 3000});

  std::vector<WindowStep> taken;
  steps.Take(taken);
  using Kind = WindowStep::Kind;
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0].What, Kind::Log);
  EXPECT_EQ(taken[0].Text, "Загрузка блока 0, адрес=   30000, размер=3000");
  EXPECT_EQ(taken[1].What, Kind::BarPosition);
  EXPECT_EQ(taken[1].Value, 0);
  EXPECT_EQ(taken[2].What, Kind::BarMax);
  EXPECT_EQ(taken[2].Value, 2);
  EXPECT_EQ(taken[3].What, Kind::BarStep);
  EXPECT_EQ(taken[3].Value, 3);
}

// A port that fails shows the window's box, in the window's words, and holds the load.
TEST(WindowSteps, APortFailureIsTheWindowsBox) {
  WindowSteps steps([] {});
  const FailedPort failure{RequestedPort{"ttyUSB0", "/dev/ttyUSB0", kPortEntry}, "/dev/ttyUSB0", PortStep::Open,
                           PortResult::Failure("busy", PortFailure::Busy)};
  steps.Reports().PortFailed(failure);
  EXPECT_EQ(steps.Reports().ShowPortFailure(failure), LoadObserver::Box::Showing);
  std::vector<WindowStep> taken;
  steps.Take(taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].What, WindowStep::Kind::Message);
  EXPECT_EQ(taken[0].Text, std::string("Ошибка открытия ") + kPortEntry);
  EXPECT_NE(taken[0].Details.find("\"2. Load\""), std::string::npos) << taken[0].Details;
}

}  // namespace
}  // namespace vintrel
