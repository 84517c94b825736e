// The runner of one load, in the emulated machine with a boot-ROM simulator behind the port:
// what only the runner's threads show.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "ModemBench.h"
#include "QueuedText.h"
#include "SystemServices.h"
#include "cli/ExitStatus.h"
#include "cli/OutputQueue.h"
#include "cli/Reporter.h"
#include "cli/RunningLoad.h"
#include "console/StopSignals.h"
#include "console/linux/FdStreamWriter.h"
#include "support/TempLoaderFile.h"

namespace vintrel::cli {
namespace {

using namespace std::chrono_literals;

// The machine's clock, which also tells when the thread that reads it (the load's session
// thread) has ended: its end runs the destructor of the notice that the thread holds.
class ThreadEndClock : public Clock {
 public:
  explicit ThreadEndClock(std::promise<void>& ended) : ended_(ended) {}
  std::uint32_t TickMs() override {
    thread_local ThreadEndNotice notice;
    notice.Ended = &ended_;
    return inner_->TickMs();
  }

 private:
  struct ThreadEndNotice {
    std::promise<void>* Ended = nullptr;
    ~ThreadEndNotice() {
      if (Ended != nullptr) Ended->set_value();
    }
  };
  std::promise<void>& ended_;
  std::unique_ptr<Clock> inner_ = MakeSystemClock();
};

struct ReturnStopCase {
  const char* name;
  ReturnStop rule;
  int status;
};

void PrintTo(const ReturnStopCase& c, std::ostream* out) { *out << c.name; }

class RunningLoadReturn : public ::testing::TestWithParam<ReturnStopCase> {};

// After a finished load the watch for the modem's return waits on a thread of its own: the
// session's thread ends with the load, while the watch goes on until a stop signal ends it.
TEST_P(RunningLoadReturn, IsWatchedOffTheSessionsThreadUntilAStop) {
  // Before any other thread: the signals go to the watcher alone.
  const StopSignals stops;
  test::ModemBench bench;
  ASSERT_EQ(bench.Plug(test::FirstModemRecord(), "/dev/ttyUSB0", test::kFirstModemSys), "");
  const test::TestImage image = test::MakeImage({{1, 3000, 0x30000, 0}, {2, 100, 0x40000, 0}});
  const test::TempFile loader("usbloader.bin", image.bytes);

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> errFile{std::tmpfile(), &std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> outFile{std::tmpfile(), &std::fclose};
  OutputQueue err{MakeFdStreamWriter(fileno(errFile.get()))};
  OutputQueue out{MakeFdStreamWriter(fileno(outFile.get()))};
  std::promise<void> sessionEnded;
  {
    Reporter reporter(ProgressStyle::Json, false, 0, err, out);
    LoadJob job;
    job.Port = {"ttyUSB0", "/dev/ttyUSB0", "", {}, true, "1-2", 0x12D1, 0x1443};
    job.LoaderPath = loader.Path();
    job.ReturnWaitMs = 3'600'000;  // nothing comes back: only the stop ends the watch
    LoadServices services{[&stops] { return MakeSystemSerialPort(stops.Token()); },
                          [&sessionEnded] { return std::make_unique<ThreadEndClock>(sessionEnded); },
                          [] { return MakeSystemDeviceArrivals(); }};
    RunningLoad load(job, reporter, stops, services);
    load.Start();
    // The stop comes whatever was seen: a watch on the session's thread would hold it till then.
    const bool sessionFree = sessionEnded.get_future().wait_for(60s) == std::future_status::ready;
    const bool watching = !load.HasEnded();
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(load.Finish(GetParam().rule), GetParam().status);
    EXPECT_TRUE(sessionFree) << "the session's thread was held after the load";
    EXPECT_TRUE(watching) << "the watch for the return was over before its time";
    EXPECT_TRUE(load.HasEnded());
  }
  const std::string text = test::QueuedText(err, errFile.get());
  EXPECT_NE(text.find("Загрузка окончена.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vintrel-cli: ttyUSB0: the watch for its return was stopped after "), std::string::npos) << text;
  const std::string events = test::QueuedText(out, outFile.get());
  const auto end = events.find(R"("event":"end")");
  const auto stopped = events.find(R"({"event":"return_stopped","port":"ttyUSB0","waited_ms":)");
  ASSERT_NE(end, std::string::npos) << events;
  ASSERT_NE(stopped, std::string::npos) << events;
  EXPECT_LT(end, stopped) << events;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RunningLoadReturn,
    ::testing::Values(ReturnStopCase{"SingleLoadTakesTheSignalsStatus", ReturnStop::GivesTheSignalsStatus, 143},
                      ReturnStopCase{"WatchKeepsTheLoadsStatus", ReturnStop::KeepsTheLoadsStatus, kExitFinished}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel::cli
