// A close request at every point of a load against a silent modem: the load stops, the file
// and the port close, and the window closes. The window model behind the fake view, with a
// scripted port and a fake clock, so every packet's one-second wait costs no real time and each
// point of the load can be reached in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Borrowed.h"
#include "support/FakeClock.h"
#include "support/FakeDeviceSource.h"
#include "support/FakeSerialPort.h"
#include "support/FakeWindowView.h"
#include "support/TempLoaderFile.h"
#include "window/WindowModel.h"

namespace vintrel {
namespace {

using test::FakeClock;
using test::FakeSerialPort;
using test::FakeWindowView;
using test::TempFile;
using namespace std::chrono_literals;

// Two blocks, 1 + 2 data packets: 7 packets, each waiting its whole reply window.
test::TestImage TwoBlocks() { return test::MakeImage({{1, 1000, 0x10000, 0}, {2, 1500, 0x30000, 0}}); }

// A close that the fault held took the whole load; a working one takes milliseconds. The bound
// only tells "it ended" from "it hung".
constexpr auto kCloseBound = 5s;

constexpr const char* kStoppedLine = "Загрузка остановлена по запросу пользователя.";
constexpr const char* kFinishedLine = "Загрузка окончена.";

// The calls of the port where the load's thread can be when the request comes.
enum class PortCall { Open, Write, Drain, ReplyWait, Close };

// A modem that takes every packet and never answers. `during` runs on the load's thread at the
// start of each call, before the call does its work.
class SilentModem : public FakeSerialPort {
 public:
  using FakeSerialPort::FakeSerialPort;
  std::function<void(PortCall)> during;

  PortResult Open(const std::string& devicePath) override {
    Notice(PortCall::Open);
    return FakeSerialPort::Open(devicePath);
  }
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    Notice(PortCall::Write);
    return FakeSerialPort::Write(bytes, timeoutMs);
  }
  LinkStatus Drain(std::uint32_t timeoutMs) override {
    Notice(PortCall::Drain);
    return FakeSerialPort::Drain(timeoutMs);
  }
  WaitResult WaitReadable(std::uint32_t timeoutMs) override {
    Notice(PortCall::ReplyWait);
    // A moment of real time in each slice, so the window's thread takes the reports in many
    // batches, as it does over a real port.
    std::this_thread::sleep_for(50us);
    return FakeSerialPort::WaitReadable(timeoutMs);
  }
  void Close() override {
    if (IsOpen()) Notice(PortCall::Close);
    FakeSerialPort::Close();
  }

 private:
  void Notice(PortCall call) {
    if (during) during(call);
  }
};

// The fake window, which can slip a call of the test's in front of a call the load posts to
// the window's thread: a close request between two batches of the load's reports.
class InterposingView : public FakeWindowView {
 public:
  // On the load's thread, for each post in turn (counted from 0): whether `interposed` goes
  // in front of it. Once at most.
  std::function<bool(int post)> interposeAt;
  std::function<void()> interposed;

  void PostToUi(std::function<void()> call) override {
    bool interpose = false;
    {
      const std::lock_guard lock(mutex_);
      interpose = !interposedOnce_ && interposeAt && interposeAt(posts_++);
      interposedOnce_ = interposedOnce_ || interpose;
    }
    if (interpose && interposed) FakeWindowView::PostToUi(interposed);
    FakeWindowView::PostToUi(std::move(call));
    if (interpose) interposedSeen_.notify_all();
  }

  // Real time, bounded: true once the post that `interposeAt` picked has come.
  [[nodiscard]] bool WaitForThePickedPost() {
    std::unique_lock lock(mutex_);
    return interposedSeen_.wait_for(lock, kCloseBound, [this] { return interposedOnce_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable interposedSeen_;
  int posts_ = 0;
  bool interposedOnce_ = false;
};

// One window with a load of its own against the silent modem, made anew for every round.
class Round {
 public:
  InterposingView view;
  FakeClock clock;
  SilentModem modem{&clock};
  std::unique_ptr<WindowModel> model;
  bool closeAsked = false;
  int boxesAfterClose = 0;

  explicit Round(const std::string& loaderPath, bool portOpens = true) {
    if (!portOpens) modem.openFailure = "busy";
    WindowServices services;
    services.MakeSerialPort = [this](std::stop_token) { return std::make_unique<test::BorrowedPort>(modem); };
    services.MakeClock = [this] { return std::make_unique<test::BorrowedClock>(clock); };
    model = std::make_unique<WindowModel>(view, std::move(services));
    model->ShowPorts({test::ListedPort("ttyUSB0", "USB modem", true)});
    view.SelectPort(0);
    view.chooserAnswers.emplace_back(loaderPath);
    model->ChooseLoader();
    // A box that the user would have to close, although the window was asked to close.
    view.whileBoxShown = [this] {
      if (closeAsked) ++boxesAfterClose;
    };
  }

  // On the window's thread: the request, as the toolkit hands it over.
  void RequestClose() {
    closeAsked = true;
    EXPECT_FALSE(model->CloseRequested()) << "no load was running";
  }

  // The load's thread asks the window's thread to close and stands still until it has: the
  // request lands while the load is in this very call.
  void CloseFromTheLoad() {
    std::mutex mutex;
    std::condition_variable handled;
    bool done = false;
    view.PostToUi([&] {
      RequestClose();
      const std::lock_guard lock(mutex);
      done = true;
      handled.notify_all();
    });
    std::unique_lock lock(mutex);
    // Bounded: a window's thread that never gets to it is the failure the test reports.
    handled.wait_for(lock, kCloseBound, [&] { return done; });
  }

  // Runs the window until it has closed, and checks what a close leaves behind.
  void ExpectClosed() {
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(view.RunUntil([this] { return view.closes > 0; }, kCloseBound))
        << "the window was still open " << std::chrono::duration_cast<std::chrono::seconds>(kCloseBound).count()
        << " s after the close request";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kCloseBound);
    EXPECT_EQ(view.closes, 1);
    EXPECT_FALSE(model->CommandRunning());
    EXPECT_FALSE(modem.IsOpen());
    EXPECT_FALSE(view.droppingInput);
    EXPECT_EQ(boxesAfterClose, 0) << "a box came up after the close request";
    EXPECT_TRUE(view.errors.empty());
  }
};

// How many times the load's thread enters the port in a whole silent load, and of these how
// many are slices of a reply wait.
struct CallCounts {
  int total = 0;
  int replyWaits = 0;
};

CallCounts CountCalls(const std::string& loaderPath) {
  Round round(loaderPath);
  CallCounts counts;
  round.modem.during = [&counts](PortCall call) {
    ++counts.total;
    if (call == PortCall::ReplyWait) ++counts.replyWaits;
  };
  round.model->Load();
  EXPECT_TRUE(round.view.RunUntil([&round] { return !round.model->CommandRunning(); }));
  EXPECT_EQ(round.view.log.back(), kFinishedLine);
  return counts;
}

const char* NameOf(PortCall call) {
  switch (call) {
    case PortCall::Open: return "opening the port";
    case PortCall::Write: return "writing a packet";
    case PortCall::Drain: return "draining the port";
    case PortCall::ReplyWait: return "waiting for a reply";
    case PortCall::Close: return "closing the port after the last packet";
  }
  return "?";
}

class CloseDuringLoadTest : public ::testing::Test {
 protected:
  TempFile loader{"usbloader.bin", TwoBlocks().bytes};
};

// Every call the load's thread makes to the port, in turn: the request comes while the load
// stands in it (opening, each write and drain, each slice of each reply wait, the close after
// the last packet). The log ends in the stop, or in the load's end once the last packet was
// out.
TEST_F(CloseDuringLoadTest, AtEveryCallOfThePort) {
  const CallCounts counts = CountCalls(loader.Path());
  ASSERT_GT(counts.replyWaits, 7 * 10);  // every packet waited its whole window, in slices
  for (int at = 1; at <= counts.total; ++at) {
    Round round(loader.Path());
    int calls = 0;
    PortCall where = PortCall::Open;
    std::size_t writesBefore = 0;
    round.modem.during = [&](PortCall call) {
      if (++calls != at) return;
      where = call;
      writesBefore = round.modem.writes.size();
      round.CloseFromTheLoad();
    };
    round.model->Load();
    round.ExpectClosed();
    SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(counts.total) + ": " + NameOf(where));
    if (HasFatalFailure()) return;
    // Nothing is sent after the request; a write it came during goes out whole.
    EXPECT_LE(round.modem.writes.size(), writesBefore + (where == PortCall::Write ? 1 : 0));
    ASSERT_FALSE(round.view.log.empty());
    const std::string& last = round.view.log.back();
    // A wait whose last slice was under way runs out and accepts its packet; after the last
    // packet that ends the load as a whole.
    EXPECT_TRUE(last == kStoppedLine || last == kFinishedLine) << last;
  }
}

// In front of each batch of the load's reports on the window's thread, up to the one that tells
// of the load's end.
TEST_F(CloseDuringLoadTest, BetweenTheReportsOnTheWindowsThread) {
  int tried = 0;
  for (int at = 0;; ++at) {
    Round round(loader.Path());
    round.view.interposeAt = [at](int post) { return post == at; };
    round.view.interposed = [&round] { round.RequestClose(); };
    round.model->Load();
    ASSERT_TRUE(round.view.RunUntil([&round] { return round.view.closes > 0 || !round.model->CommandRunning(); }));
    if (!round.closeAsked) break;  // the load ended in fewer batches: every place was tried
    SCOPED_TRACE("in front of post " + std::to_string(at));
    round.ExpectClosed();
    if (HasFatalFailure()) return;
    ++tried;
  }
  EXPECT_GT(tried, 1);
}

// Right after the click, before the load's thread has done anything.
TEST_F(CloseDuringLoadTest, RightAfterTheClick) {
  for (int i = 0; i < 200; ++i) {
    Round round(loader.Path());
    round.model->Load();
    round.RequestClose();
    SCOPED_TRACE("round " + std::to_string(i));
    round.ExpectClosed();
    if (HasFatalFailure()) return;
  }
}

// A port that cannot be opened: its box waits for the user, and the load for the box. A close
// request before the load asks for the box, after it asked and before the window shows it, or
// while it is up: the window closes, and shows no box after the request.
struct BoxCase {
  const char* name;
  std::function<void(Round&)> arrange;  // before the click on "2. Load"
  std::function<void(Round&)> after;    // right after it, on the window's thread
  std::size_t boxes;
};

class CloseAroundTheBoxTest : public CloseDuringLoadTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(CloseAroundTheBoxTest, ClosesWithoutABoxAfterTheRequest) {
  for (int i = 0; i < 50; ++i) {
    Round round(loader.Path(), false);
    GetParam().arrange(round);
    round.model->Load();
    if (GetParam().after) GetParam().after(round);
    SCOPED_TRACE("round " + std::to_string(i));
    round.ExpectClosed();
    if (HasFatalFailure()) return;
    EXPECT_EQ(round.view.messages.size(), GetParam().boxes);
    ASSERT_FALSE(round.view.log.empty());
    EXPECT_EQ(round.view.log.back(), "Пытаемся открыть устройство /dev/ttyUSB0 ...");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CloseAroundTheBoxTest,
    ::testing::Values(
        BoxCase{"BeforeTheBoxIsAskedFor",
                [](Round& r) {
                  r.modem.during = [&r](PortCall call) {
                    if (call == PortCall::Open) r.CloseFromTheLoad();
                  };
                },
                {},
                0},
        // The window's thread waits until the load has asked for the box, and has taken none of
        // the load's reports when the request comes. The only post after the port refused is
        // the box's.
        BoxCase{"AskedForAndNotShownYet",
                [](Round& r) { r.view.interposeAt = [&r](int) { return !r.modem.openedPaths.empty(); }; },
                [](Round& r) {
                  ASSERT_TRUE(r.view.WaitForThePickedPost());
                  r.RequestClose();
                },
                0},
        BoxCase{"WhileTheBoxIsUp", [](Round& r) { r.view.whileBoxShown = [&r] { r.RequestClose(); }; }, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel
