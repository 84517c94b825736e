#include "cli/Reporter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/ExitStatus.h"
#include "session/LoadSession.h"

namespace vintrel::cli {
namespace {

// What a Reporter wrote to its two streams.
struct Captured {
  Captured() : err(std::tmpfile()), out(std::tmpfile()) {}
  ~Captured() {
    std::fclose(err);
    std::fclose(out);
  }
  static std::string Read(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::FILE* err;
  std::FILE* out;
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
  EXPECT_EQ(Captured::Read(c.err),
            "[ttyUSB0] Пытаемся открыть устройство /dev/ttyUSB0 ...\n"
            "ttyUSB0  opening\nttyUSB1  opening\n"
            "\x1b[2A\r\x1b[J"
            "ttyUSB0  finished\nttyUSB1  opening\n");
  EXPECT_EQ(Captured::Read(c.out), "");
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
  EXPECT_EQ(Captured::Read(c.err), "\n0000: ED *н*\n\nttyUSB0  loading\nvintrel-cli: gave up waiting\n");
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
  EXPECT_EQ(Captured::Read(c.err), "");
  EXPECT_EQ(Captured::Read(c.out),
            "{\"event\":\"end\",\"port\":\"ttyUSB0\"}\n{\"event\":\"odd\",\"text\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}\n");
}

TEST(ExitStatus, TheWorstOfSeveralLoadsWins) {
  const int order[] = {kExitFinished,   kExitUsage,    kExitPort,     kExitNoAnswer,   kExitRejected,
                       kExitWentSilent, kExitLinkLost, kExitInternal, kExitInterrupted};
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
}

INSTANTIATE_TEST_SUITE_P(
    Ends, VerdictTest,
    ::testing::Values(
        VerdictCase{"Acknowledged", Ended(LoadOutcome::Finished, {5, 5, 0}), 0, 0, "finished"},
        VerdictCase{"OneAcknowledgedIsAnAnswer", Ended(LoadOutcome::Finished, {5, 1, 4}), 0, 0, "finished"},
        VerdictCase{"NeverAnswered", Ended(LoadOutcome::Finished, {5, 0, 5}), 0, kExitNoAnswer, "finished"},
        // Silence, then the device left after the last packet: still never an answer.
        VerdictCase{"NeverAnsweredThenLeft", Ended(LoadOutcome::Finished, {5, 0, 4, 0, 1}), 0, kExitNoAnswer,
                    "finished"},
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

}  // namespace
}  // namespace vintrel::cli
