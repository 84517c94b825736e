#include "cli/Reporter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QueuedText.h"
#include "cli/ExitStatus.h"
#include "cli/OutputQueue.h"
#include "cli/WireTrace.h"
#include "console/linux/FdStreamWriter.h"
#include "session/LoadSession.h"

namespace vintrel::cli {
namespace {

// What a Reporter wrote to its two streams, each a file behind its own queue.
struct Captured {
  std::string Err() { return test::QueuedText(err, errFile.get()); }
  std::string Out() { return test::QueuedText(out, outFile.get()); }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> errFile{std::tmpfile(), &std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> outFile{std::tmpfile(), &std::fclose};
  OutputQueue err{MakeFdStreamWriter(fileno(errFile.get()))};
  OutputQueue out{MakeFdStreamWriter(fileno(outFile.get()))};
};

struct ProgressCase {
  const char* name;
  ModemProgress progress;
  const char* text;
};

class ProgressTextTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTextTest, Reads) { EXPECT_EQ(ProgressText(GetParam().progress), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressTextTest,
    ::testing::Values(ProgressCase{"Opening", {"ttyUSB0"}, "ttyUSB0  opening"},
                      ProgressCase{"HalfWay",
                                   {"ttyUSB0", ModemState::Loading, "", 1, 3, 4096, 8192, 10240, 20480, 2.0},
                                   "ttyUSB0  block 2/3  4.0/8.0 KiB  total 10.0/20.0 KiB  5.0 KiB/s  0:02 left"},
                      ProgressCase{"MinutesLeft",
                                   {"ttyUSB1", ModemState::Loading, "", 0, 1, 1024, 102400, 1024, 102400, 1.0},
                                   "ttyUSB1  block 1/1  1.0/100.0 KiB  total 1.0/100.0 KiB  1.0 KiB/s  1:39 left"},
                      ProgressCase{"NothingSentYet",
                                   {"ttyUSB0", ModemState::Loading, "", 0, 2, 0, 100, 0, 200, 0.5},
                                   "ttyUSB0  block 1/2  0.0/0.1 KiB  total 0.0/0.2 KiB"},
                      ProgressCase{"Ended",
                                   {"ttyUSB0", ModemState::Ended, "rejected", 0, 2, 1024, 3000, 1024, 5000, 1.0},
                                   "ttyUSB0  block 1/2  1.0/2.9 KiB  total 1.0/4.9 KiB  1.0 KiB/s  rejected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reporter, LiveLinesStayBelowTheLogAndAreRedrawnInPlace) {
  Captured c;
  {
    Reporter reporter(ProgressStyle::Live, /*prefixLines=*/true, 0, c.err, c.out);
    const int first = reporter.AddModem("ttyUSB0");
    reporter.AddModem("ttyUSB1");
    reporter.Log(first, "Пытаемся открыть устройство /dev/ttyUSB0 ...");
    ModemProgress p{"ttyUSB0", ModemState::Ended, "finished"};
    reporter.Update(first, p, true);
  }
  EXPECT_EQ(c.Err(),
            "[ttyUSB0] Пытаемся открыть устройство /dev/ttyUSB0 ...\n"
            "ttyUSB0  opening\nttyUSB1  opening\n"
            "\x1b[2A\r\x1b[J"
            "ttyUSB0  finished\nttyUSB1  opening\n");
  EXPECT_EQ(c.Out(), "");
}

TEST(Reporter, PlainStyleWritesNoTerminalCodesAndSplitsEntriesIntoLines) {
  Captured c;
  {
    Reporter reporter(ProgressStyle::Plain, false, 0, c.err, c.out);
    const int modem = reporter.AddModem("ttyUSB0");
    reporter.Log(modem, "\r\n0000: ED *н*\r\n");  // a dump: starts and ends with a line break
    ModemProgress p{"ttyUSB0", ModemState::Loading};
    reporter.Update(modem, p, false);  // not at a block's end: nothing
    reporter.Update(modem, p, true);
    reporter.Note("gave up waiting");
  }
  EXPECT_EQ(c.Err(), "\n0000: ED *н*\n\nttyUSB0  loading\nvintrel-cli: gave up waiting\n");
}

TEST(Reporter, JsonStyleWritesOneObjectPerLineAndNoProgressLines) {
  Captured c;
  {
    Reporter reporter(ProgressStyle::Json, false, 0, c.err, c.out);
    const int modem = reporter.AddModem("ttyUSB0");
    reporter.Update(modem, ModemProgress{"ttyUSB0", ModemState::Loading}, true);
    reporter.Emit({{"event", "end"}, {"port", "ttyUSB0"}});
    reporter.Emit({{"event", "odd"}, {"text", std::string("\xC0\xFF")}});  // not UTF-8: replaced, no failure
  }
  EXPECT_EQ(c.Err(), "");
  EXPECT_EQ(c.Out(),
            "{\"event\":\"end\",\"port\":\"ttyUSB0\"}\n{\"event\":\"odd\",\"text\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}\n");
}

// A pipe whose reader has stopped: full, so that the queue's writer waits in its write.
struct StoppedReader {
  StoppedReader() {
    EXPECT_EQ(pipe(fds), 0);
    const int size = fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const std::string filler(static_cast<std::size_t>(size > 0 ? size : 65536), '.');
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    (void)!write(fds[1], filler.data(), filler.size());  // full to the last byte
    fcntl(fds[1], F_SETFL, 0);
    fillerBytes = filler.size();
  }
  ~StoppedReader() {
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  // The reader reads again, until the queue has written everything it holds; what came after
  // the filler.
  std::string ReadAll(OutputQueue& queue) {
    std::string text;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fds[0], POLLIN, 0};
      if (poll(&ready, 1, 50) == 1) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (queue.Drain(std::chrono::steady_clock::now())) break;  // written, and all read
    }
    const std::size_t skip = std::min(fillerBytes - skipped, text.size());
    skipped += skip;
    return text.substr(skip);
  }
  std::size_t skipped = 0;
  int fds[2] = {-1, -1};
  std::size_t fillerBytes = 0;
};

struct DroppedCase {
  const char* name;
  ProgressStyle style;
  bool onOutput;  // the JSON events on standard output; else the log on standard error
};

void PrintTo(const DroppedCase& c, std::ostream* out) { *out << c.name; }

class ReporterDropped : public ::testing::TestWithParam<DroppedCase> {};

// Nothing waits for a stopped reader: the lines that do not fit are dropped, and the first text
// that fits once the reader reads again says how many, where they are missing.
TEST_P(ReporterDropped, LinesAreCountedAndToldWhereTheyAreMissing) {
  const auto& c = GetParam();
  StoppedReader reader;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> other{std::tmpfile(), &std::fclose};
  OutputQueue stalled(MakeFdStreamWriter(reader.fds[1]), 2048);
  OutputQueue elsewhere(MakeFdStreamWriter(fileno(other.get())));
  constexpr int kLines = 400;
  {
    Reporter reporter(c.style, false, 0, c.onOutput ? elsewhere : stalled, c.onOutput ? stalled : elsewhere);
    for (int i = 0; i < kLines; ++i) {  // returns at once although nothing is read
      if (c.onOutput) {
        reporter.Emit({{"event", "line"}, {"n", i}});
      } else {
        reporter.Log(-1, "line " + std::to_string(i));
      }
    }
    ASSERT_GT(stalled.Untold(), 0u);
    const std::string last = c.onOutput ? "{\"event\":\"last\"}" : "last";
    // The reader catches up: what was queued is written, and the next line finds room.
    std::string text = reader.ReadAll(stalled);
    if (c.onOutput) {
      reporter.Emit({{"event", "last"}});
    } else {
      reporter.Log(-1, "last");
    }
    text += reader.ReadAll(stalled);
    EXPECT_EQ(stalled.Untold(), 0u);

    // The lines that arrived, in order, then the note, then the last line.
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
      const auto end = text.find('\n', from);
      ASSERT_NE(end, std::string::npos) << "a line cut short: " << text.substr(from);
      lines.push_back(text.substr(from, end - from));
      from = end + 1;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), last);
    std::uint64_t dropped = 0;
    const std::string& note = lines[lines.size() - 2];
    if (c.onOutput) {
      const auto event = nlohmann::json::parse(note);
      EXPECT_EQ(event["event"], "output_dropped") << note;
      dropped = event["lines"].get<std::uint64_t>();
    } else {
      ASSERT_EQ(note.rfind("vintrel-cli: ", 0), 0u) << note;
      dropped = std::stoull(note.substr(13));
      EXPECT_NE(note.find(" lines of output dropped here"), std::string::npos) << note;
    }
    const std::size_t arrived = lines.size() - 2;
    EXPECT_EQ(arrived + dropped, static_cast<std::size_t>(kLines)) << "every line arrived or was counted";
    for (std::size_t i = 0; i < arrived; ++i) {
      const std::string expected =
          c.onOutput ? nlohmann::json{{"event", "line"}, {"n", i}}.dump() : "line " + std::to_string(i);
      EXPECT_EQ(lines[i], expected) << "the lines that arrived are the first ones, in order";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ReporterDropped,
                         ::testing::Values(DroppedCase{"LogOnStandardError", ProgressStyle::Plain, false},
                                           DroppedCase{"JsonOnStandardOutput", ProgressStyle::Json, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// At the end, lines dropped and not yet told of are told, when the stream takes them.
TEST(Reporter, TellsDroppedLinesAtTheEnd) {
  StoppedReader reader;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> other{std::tmpfile(), &std::fclose};
  OutputQueue stalled(MakeFdStreamWriter(reader.fds[1]), 1024);
  OutputQueue elsewhere(MakeFdStreamWriter(fileno(other.get())));
  Reporter reporter(ProgressStyle::Plain, false, 0, stalled, elsewhere);
  for (int i = 0; i < 200; ++i) reporter.Note("line " + std::to_string(i));
  const std::uint64_t untold = stalled.Untold();
  ASSERT_GT(untold, 0u);
  std::string text = reader.ReadAll(stalled);
  reporter.TellDropped();
  text += reader.ReadAll(stalled);
  EXPECT_NE(text.find("vintrel-cli: " + std::to_string(untold) + " lines of output dropped here"), std::string::npos)
      << text.substr(text.size() > 200 ? text.size() - 200 : 0);
}

// A writer stuck in its write (the reader never comes back) holds nobody: Drain gives up at its
// deadline, and the queue can be left to the process's end.
TEST(OutputQueue, ADrainGivesUpOnAStuckWriter) {
  StoppedReader reader;
  auto queue = std::make_unique<OutputQueue>(MakeFdStreamWriter(reader.fds[1]), 1024);
  EXPECT_TRUE(queue->Put("held\n", 1));
  EXPECT_FALSE(queue->Drain(std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
  // Let the writer finish its write so that the queue can go (a process would end instead).
  EXPECT_EQ(reader.ReadAll(*queue), "held\n");
  EXPECT_TRUE(queue->Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

TEST(ExitStatus, TheWorstOfSeveralLoadsWins) {
  const int order[] = {kExitFinished, kExitOutputFailed,   kExitUsage,      kExitPort,
                       kExitNoAnswer, kExitBackInBootMode, kExitRejected,   kExitWentSilent,
                       kExitLinkLost, kExitInternal,       kExitInterrupted};
  for (std::size_t worse = 0; worse < std::size(order); ++worse) {
    for (std::size_t better = 0; better <= worse; ++better) {
      EXPECT_EQ(WorseStatus(order[better], order[worse]), order[worse]) << order[better] << " vs " << order[worse];
      EXPECT_EQ(WorseStatus(order[worse], order[better]), order[worse]) << order[worse] << " vs " << order[better];
    }
  }
  EXPECT_EQ(ExitStatusOf(LoadOutcome::Finished), 0);
  EXPECT_EQ(ExitStatusOf(LoadOutcome::Rejected), kExitRejected);
  EXPECT_EQ(ExitStatusOf(LoadOutcome::LinkLost), kExitLinkLost);
  EXPECT_EQ(ExitStatusOf(LoadOutcome::PortFailed), kExitPort);
  EXPECT_EQ(ExitStatusOf(LoadOutcome::NotALoader), kExitUsage);
  EXPECT_EQ(ExitStatusOf(LoadOutcome::Stopped), kExitInterrupted);
}

struct VerdictCase {
  const char* name;
  LoadEnd end;
  int stopSignal;
  int status;
  const char* outcome;
  const char* words = nullptr;  // the live line's last word, when it is not the outcome's name
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

LoadEnd Ended(LoadOutcome outcome, PacketTally packets, LoadEnd::Error failure = LoadEnd::Error::None) {
  LoadEnd end;
  end.Outcome = outcome;
  end.Packets = packets;
  end.Failure = failure;
  return end;
}

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, StatusAndOutcomeOfOneLoad) {
  const auto& c = GetParam();
  const EndVerdict verdict = VerdictOf(c.end, c.stopSignal);
  EXPECT_EQ(verdict.Status, c.status);
  EXPECT_EQ(verdict.Outcome, c.outcome);
  EXPECT_EQ(verdict.Words, c.words != nullptr ? c.words : c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, VerdictTest,
    ::testing::Values(
        VerdictCase{"Acknowledged", Ended(LoadOutcome::Finished, {5, 5, 0}), 0, 0, "finished"},
        VerdictCase{"OneAcknowledgedIsAnAnswer", Ended(LoadOutcome::Finished, {5, 1, 4}), 0, 0, "finished"},
        VerdictCase{"NeverAnswered", Ended(LoadOutcome::Finished, {5, 0, 5}), 0, kExitNoAnswer, "finished",
                    "never answered"},
        // Silence, then the device left after the last packet: still never an answer.
        VerdictCase{"NeverAnsweredThenLeft", Ended(LoadOutcome::Finished, {5, 0, 4, 0, 1}), 0, kExitNoAnswer,
                    "finished", "never answered"},
        VerdictCase{"WentSilent", Ended(LoadOutcome::WentSilent, {6, 3, 3}), 0, kExitWentSilent, "went_silent",
                    "went silent"},
        // The stop for silence and a signal at the same time: silence is what ended it.
        VerdictCase{"WentSilentAsCtrlCCame", Ended(LoadOutcome::WentSilent, {6, 3, 3}), SIGINT, kExitWentSilent,
                    "went_silent", "went silent"},
        VerdictCase{"LinkLost", Ended(LoadOutcome::LinkLost, {6, 3, 3}), 0, kExitLinkLost, "link_lost"},
        // A fault of the loader file is the load's end, whatever the modem did.
        VerdictCase{"WentSilentButTheLoaderFileFailed",
                    Ended(LoadOutcome::WentSilent, {6, 3, 3}, LoadEnd::Error::LoaderFile), 0, kExitUsage,
                    "loader_error"},
        VerdictCase{"AnsweredThenLeft", Ended(LoadOutcome::Finished, {5, 4, 0, 0, 1}), 0, 0, "finished"},
        VerdictCase{"SilentModemStoppedByCtrlC", Ended(LoadOutcome::Stopped, {2, 0, 2}), SIGINT, 130, "stopped"},
        VerdictCase{"StoppedBySigterm", Ended(LoadOutcome::Stopped, {2, 2, 0}), SIGTERM, 143, "stopped"},
        VerdictCase{"StoppedByHangUp", Ended(LoadOutcome::Stopped, {}), SIGHUP, 129, "stopped"},
        VerdictCase{"NothingSentOnAFailedPort", Ended(LoadOutcome::PortFailed, {}), 0, kExitPort, "port_failed"},
        VerdictCase{"RejectedFirstPacket", Ended(LoadOutcome::Rejected, {1, 0, 0}), 0, kExitRejected, "rejected"},
        VerdictCase{"LoaderFileFailedMidway", Ended(LoadOutcome::Finished, {3, 0, 3}, LoadEnd::Error::LoaderFile), 0,
                    kExitUsage, "loader_error"},
        VerdictCase{"Unexpected", Ended(LoadOutcome::Finished, {}, LoadEnd::Error::Unexpected), 0, kExitInternal,
                    "internal_error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Verdict, ALoadThatCouldNotStartIsAFaultOfTheProgram) {
  const EndVerdict verdict = CouldNotStartVerdict();
  EXPECT_EQ(verdict.Status, kExitInternal);
  EXPECT_EQ(verdict.Outcome, "internal_error");
}

struct ReturnStopCase {
  const char* name;
  int endStatus;
  ReturnVerdict returned;
  int returnStoppedBy;
  ReturnStop rule;
  int status;
};

void PrintTo(const ReturnStopCase& c, std::ostream* out) { *out << c.name; }

class ReturnStopTest : public ::testing::TestWithParam<ReturnStopCase> {};

TEST_P(ReturnStopTest, CountsAsTheRuleSays) {
  const auto& c = GetParam();
  EXPECT_EQ(LoadExitStatus(c.endStatus, ReturnStatusOf(c.returned), c.returnStoppedBy, c.rule), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReturnStopTest,
    ::testing::Values(ReturnStopCase{"NoStop", kExitFinished, ReturnVerdict::LoaderStarted, 0,
                                     ReturnStop::GivesTheSignalsStatus, kExitFinished},
                      ReturnStopCase{"CtrlCAfterAFinishedLoad", kExitFinished, ReturnVerdict::Stopped, SIGINT,
                                     ReturnStop::GivesTheSignalsStatus, 130},
                      ReturnStopCase{"SigtermAfterAnUnansweredLoad", kExitNoAnswer, ReturnVerdict::Stopped, SIGTERM,
                                     ReturnStop::GivesTheSignalsStatus, 143},
                      // In a watch the stop ends the watch; the load that finished keeps its own status.
                      ReturnStopCase{"WatchKeepsTheFinishedLoads", kExitFinished, ReturnVerdict::Stopped, SIGINT,
                                     ReturnStop::KeepsTheLoadsStatus, kExitFinished},
                      ReturnStopCase{"WatchKeepsTheUnansweredLoads", kExitNoAnswer, ReturnVerdict::Stopped, SIGTERM,
                                     ReturnStop::KeepsTheLoadsStatus, kExitNoAnswer},
                      // The boot ROM back at its place: every packet went in, and still no loader runs.
                      ReturnStopCase{"BootRomBack", kExitFinished, ReturnVerdict::BackInBootMode, 0,
                                     ReturnStop::GivesTheSignalsStatus, kExitBackInBootMode},
                      ReturnStopCase{"BootRomBackInAWatch", kExitFinished, ReturnVerdict::BackInBootMode, 0,
                                     ReturnStop::KeepsTheLoadsStatus, kExitBackInBootMode},
                      // Back with the boot ROM's ids after a load it never answered: the more telling of the two.
                      ReturnStopCase{"BootRomBackAfterNoAnswer", kExitNoAnswer, ReturnVerdict::BackInBootMode, 0,
                                     ReturnStop::GivesTheSignalsStatus, kExitBackInBootMode},
                      // Nothing known, or nothing came: the load's own status stands.
                      ReturnStopCase{"NothingCame", kExitFinished, ReturnVerdict::NothingCame, 0,
                                     ReturnStop::GivesTheSignalsStatus, kExitFinished},
                      ReturnStopCase{"CannotWatch", kExitFinished, ReturnVerdict::CannotWatch, 0,
                                     ReturnStop::GivesTheSignalsStatus, kExitFinished}),
    [](const auto& info) { return std::string(info.param.name); });

// A lost output turns only a success into its own status: anything else says more.
struct WithOutputsCase {
  int status;
  bool outputFailed;
  int result;
};

class WithOutputsTest : public ::testing::TestWithParam<WithOutputsCase> {};

TEST_P(WithOutputsTest, ReplacesOnlyASuccess) {
  EXPECT_EQ(WithOutputs(GetParam().status, GetParam().outputFailed), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Statuses, WithOutputsTest,
                         ::testing::Values(WithOutputsCase{kExitFinished, false, kExitFinished},
                                           WithOutputsCase{kExitFinished, true, kExitOutputFailed},
                                           WithOutputsCase{kExitRejected, true, kExitRejected},
                                           WithOutputsCase{kExitBackInBootMode, true, kExitBackInBootMode},
                                           WithOutputsCase{130, true, 130}));

// A stream that takes its first texts whole and then refuses, as a disk that fills up: of the
// first text it refuses it keeps `kept` bytes, of later ones nothing. What it took is kept for
// the test. Its first write can be held until the test lets it go.
struct Refusing {
  struct State {
    std::mutex Mutex;
    std::condition_variable Opened;
    bool Held = false;
    int Calls = 0;  // writes begun, held or not
    std::string Took;
    int Writes = 0;
  };
  class Writer : public StreamWriter {
   public:
    Writer(std::shared_ptr<State> state, int good, std::size_t kept)
        : state_(std::move(state)), good_(good), kept_(kept) {}
    WriteResult Write(std::string_view text) override {
      std::unique_lock lock(state_->Mutex);
      ++state_->Calls;
      state_->Opened.notify_all();
      state_->Opened.wait(lock, [this] { return !state_->Held; });
      const int index = state_->Writes++;
      if (index < good_) {
        state_->Took += text;
        return {};
      }
      const std::size_t kept = index == good_ ? std::min(kept_, text.size()) : 0;
      state_->Took += text.substr(0, kept);
      return {WriteResult::Outcome::Failed, "No space left on device", kept};
    }

   private:
    std::shared_ptr<State> state_;
    int good_;
    std::size_t kept_;
  };
  std::unique_ptr<StreamWriter> Make(int good, std::size_t kept = 0) {
    return std::make_unique<Writer>(state, good, kept);
  }
  std::string Took() {
    const std::lock_guard lock(state->Mutex);
    return state->Took;
  }
  void Hold(bool held) {
    {
      const std::lock_guard lock(state->Mutex);
      state->Held = held;
    }
    state->Opened.notify_all();
  }
  void WaitForCalls(int calls) {
    std::unique_lock lock(state->Mutex);
    state->Opened.wait(lock, [&] { return state->Calls >= calls; });
  }
  std::shared_ptr<State> state = std::make_shared<State>();
};

// The queue says once what a failed write cost: whole texts and whole lines of a cut text as
// written, the rest of the write and everything later as lost, whether the stream ends inside
// a line; then it tries its note, and the watcher hears of it once.
struct FailureCase {
  const char* name;
  std::size_t kept;  // of the refused write: "a\nb\n" "c\n" "d\n" go in one write
  std::uint64_t written, failed;
  bool endsCut;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class QueueFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(QueueFailure, IsToldOnceWithWhatItCost) {
  const auto& c = GetParam();
  Refusing stream;
  OutputQueue queue(stream.Make(1, c.kept));
  queue.SetFailureNote("# cut off here: ");
  std::mutex mutex;
  std::vector<OutputLoss> told;
  queue.OnFailure([&](const OutputLoss& loss) {
    const std::lock_guard lock(mutex);
    told.push_back(loss);
  });
  // Queued while the first write is held, so that they go in one write after it.
  stream.Hold(true);
  ASSERT_TRUE(queue.Put("first\n", 1));
  stream.WaitForCalls(1);
  ASSERT_TRUE(queue.Put("a\nb\n", 2));
  ASSERT_TRUE(queue.Put("c\n", 1));
  ASSERT_TRUE(queue.Put("d\n", 1));
  stream.Hold(false);
  ASSERT_TRUE(queue.Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_FALSE(queue.Put("later\n", 1)) << "nothing is written after a failure";

  const OutputLoss loss = queue.Loss();
  EXPECT_EQ(loss.Error, "No space left on device");
  EXPECT_EQ(loss.Written, 1 + c.written);
  EXPECT_EQ(loss.WrittenBytes, 6 + c.kept);
  EXPECT_EQ(loss.Failed, c.failed + 1);
  EXPECT_EQ(loss.FailedBytes, 8 - c.kept + 6);
  EXPECT_EQ(loss.EndsCut, c.endsCut);
  EXPECT_FALSE(loss.Complete());
  const std::lock_guard lock(mutex);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Written, 1 + c.written);
  EXPECT_EQ(told[0].Failed, c.failed) << "what was lost by the moment it failed";
  // The note was tried after the failed write (this stream refuses it too, keeping nothing).
  EXPECT_EQ(stream.Took(), "first\n" + std::string("a\nb\nc\nd\n").substr(0, c.kept));
}

INSTANTIATE_TEST_SUITE_P(Writes, QueueFailure,
                         ::testing::Values(FailureCase{"NothingKept", 0, 0, 4, false},
                                           FailureCase{"OneLineOfATwoLineText", 2, 1, 3, false},
                                           FailureCase{"CutInsideALine", 5, 2, 2, true},
                                           FailureCase{"TwoWholeTexts", 6, 3, 1, false}));

// A write that fails before anyone watches (a file's first line) is told to the first watcher.
TEST(OutputQueue, AFailureBeforeTheWatcherIsToldToIt) {
  Refusing stream;
  OutputQueue queue(stream.Make(0));
  ASSERT_TRUE(queue.Put("header\n", 1));
  ASSERT_TRUE(queue.Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  int told = 0;
  queue.OnFailure([&told](const OutputLoss& loss) {
    ++told;
    EXPECT_EQ(loss.Failed, 1u);
  });
  queue.OnFailure([&told](const OutputLoss&) { ++told; });
  EXPECT_EQ(told, 1);
}

// A failed output is said where it can be read, at once and at the end: on standard error,
// standard error's own on standard output; with --json also as events on standard output,
// whose lines add up to all that was lost. Standard output's own loss is said on standard error.
enum class Failing { Err, Out, Trace };

struct SaidCase {
  const char* name;
  Failing failing;
  ProgressStyle style;
  const char* err;  // what standard error holds; nullptr: it is the one that failed
  const char* out;  // what standard output holds (events as "{event...}" markers); nullptr: failed
};

void PrintTo(const SaidCase& c, std::ostream* out) { *out << c.name; }

class ReporterOutputFailure : public ::testing::TestWithParam<SaidCase> {};

TEST_P(ReporterOutputFailure, IsSaidWhereItCanBeRead) {
  const auto& c = GetParam();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> errFile{std::tmpfile(), &std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> outFile{std::tmpfile(), &std::fclose};
  Refusing refusing;
  OutputQueue err(c.failing == Failing::Err ? refusing.Make(0) : MakeFdStreamWriter(fileno(errFile.get())));
  OutputQueue out(c.failing == Failing::Out ? refusing.Make(0) : MakeFdStreamWriter(fileno(outFile.get())));
  std::optional<TraceFile> trace;
  if (c.failing == Failing::Trace) trace.emplace("/dev/full", std::nullopt);
  {
    Reporter reporter(c.style, false, 0, err, out);
    OutputQueue& failing = trace ? trace->Queue() : c.failing == Failing::Err ? err : out;
    // Each failure is waited for where it comes, so that the lines come in one order.
    const auto failed = [&failing] {
      ASSERT_TRUE(failing.Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    };
    if (trace) {
      failed();  // its first line
      reporter.WatchTrace(*trace);
    }
    reporter.Log(-1, "Загрузка окончена.");
    failed();
    reporter.Emit({{"event", "end"}});
    failed();
    // As at the program's end: the others have had their time.
    for (OutputQueue* queue : {&err, &out})
      (void)queue->Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    reporter.TellLosses(kExitOutputFailed);
  }
  const auto shown = [](std::string text) {
    // Events by their name and what they tell of an output, for a readable expectation.
    std::string lines;
    for (std::size_t from = 0; from < text.size();) {
      const auto end = text.find('\n', from);
      std::string line = text.substr(from, end - from);
      from = end + 1;
      if (!line.empty() && line[0] == '{') {
        const auto e = nlohmann::json::parse(line);
        line = "{" + e["event"].get<std::string>();
        if (e.contains("output")) {
          line += " " + e["output"].get<std::string>() + " " + e["reason"].get<std::string>() + " " +
                  std::to_string(e["lines"].get<int>()) + " " + e.value("error", "");
        }
        line += "}";
      }
      lines += line + "\n";
    }
    return lines;
  };
  if (c.err != nullptr) {
    EXPECT_EQ(shown(test::QueuedText(err, errFile.get())), c.err);
  }
  if (c.out != nullptr) {
    EXPECT_EQ(shown(test::QueuedText(out, outFile.get())), c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ReporterOutputFailure,
    ::testing::Values(
        SaidCase{"StandardErrorInPlainStyle", Failing::Err, ProgressStyle::Plain, nullptr,
                 "vintrel-cli: standard error: cannot write: No space left on device; it ends after 0 lines (0 "
                 "bytes), and what follows is lost\n"
                 "vintrel-cli: standard error is incomplete: cannot write: No space left on device after 0 lines (0 "
                 "bytes), 1 line (35 bytes) lost; status 9\n"},
        SaidCase{"StandardErrorWithJson", Failing::Err, ProgressStyle::Json, nullptr,
                 "{output_dropped stderr write_failed 1 No space left on device}\n{end}\n"},
        SaidCase{"StandardOutputWithJson", Failing::Out, ProgressStyle::Json,
                 "Загрузка окончена.\n"
                 "vintrel-cli: standard output: cannot write: No space left on device; it ends after 0 events (0 "
                 "bytes), and what follows is lost\n"
                 "vintrel-cli: standard output is incomplete: cannot write: No space left on device after 0 events (0 "
                 "bytes), 1 event (16 bytes) lost; status 9\n",
                 nullptr},
        SaidCase{"TraceInPlainStyle", Failing::Trace, ProgressStyle::Plain,
                 "vintrel-cli: --trace /dev/full: cannot write: No space left on device; it ends after 0 lines (0 "
                 "bytes), and what follows is lost\n"
                 "Загрузка окончена.\n"
                 "vintrel-cli: --trace /dev/full is incomplete: cannot write: No space left on device after 0 lines (0 "
                 "bytes), 2 lines (130 bytes) lost; status 9\n",
                 ""},
        SaidCase{"TraceWithJson", Failing::Trace, ProgressStyle::Json, nullptr,
                 "{output_dropped trace write_failed 2 No space left on device}\n{end}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel::cli
