// The reply rule end to end against a randomised boot ROM: Load command, termios port, pty,
// simulated modem, real time. The modem answers every packet it reads with one byte, in order;
// the dice make it answer late (up to 1.5 s after the packet, never two late answers running,
// so it never falls further behind than that), reject a packet,
// double an acknowledgement, add a stray byte (never 0xAA) to one, leave a packet anywhere
// unanswered, or hang up after a pause in which its earlier answers are read. Whatever it does:
//   1. the load ends "finished" only when the modem rejected none of the packets it read;
//   2. where it answered every packet, on time or late, and sent nothing else, a rejection is
//      reported for the first packet it rejected, shown as that packet was sent (beside the
//      packets whose answers its timing also fits), and a load that it did not reject ends
//      finished.
// Late answers and silences cost real seconds: each run of the test has a fixed budget of them.
// Set VINTREL_PROPERTY_SEED to repeat a run; a failure names its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/HexDump.h"
#include "engine/LoadCommand.h"
#include "engine/LoadRequest.h"
#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/PropertySeed.h"
#include "support/BootRomSimulator.h"
#include "support/RecordingObserver.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using std::chrono::milliseconds;
using test::BootRomSimulator;
using test::SimAction;
using test::SimScript;

constexpr const char* kPortPath = "/dev/ttyBOOT0";

std::size_t PacketsOf(const std::vector<test::BlockRecord>& blocks) {
  std::size_t count = 0;
  for (const auto& b : blocks) count += 2 + (b.Size + 1023) / 1024;
  return count;
}

TEST(ReplyRuleOverPty, FinishedOnlyWithoutRejectionAndEveryRejectionItsOwnPacket) {
  const std::uint32_t base = test::PropertySeed();
  constexpr int kRuns = 48;
  int lateBudget = 14;    // about 1.3 s each
  int silenceBudget = 8;  // a second each, three more for one at the end
  std::size_t packets = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::uint32_t seed = base + static_cast<std::uint32_t>(run);
    SCOPED_TRACE("VINTREL_PROPERTY_SEED=" + std::to_string(seed) + " (run " + std::to_string(run) + ")");
    std::mt19937 dice(seed);
    const auto roll = [&](double p) { return std::bernoulli_distribution(p)(dice); };
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(dice); };

    std::vector<test::BlockRecord> blocks;
    const int blockCount = between(1, 3);
    for (int k = 0; k < blockCount; ++k) {
      blocks.push_back({static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(between(0, 100000)),
                        0x10000u * static_cast<std::uint32_t>(k + 1), 0});
    }
    const std::size_t count = PacketsOf(blocks);
    // The modem's verdicts first: a rejection somewhere in most runs, and late answers where
    // they can hide one (on the packet before it, or on the rejection itself) or anywhere.
    std::vector<SimAction> actions(count, SimAction::Ack);
    std::vector<int> delays(count, 0);
    const auto late = [&](std::size_t i) {
      // Never two late answers running: the modem never falls more than 1.5 s behind.
      if (lateBudget == 0 || (i > 0 && delays[i - 1] > 0) || (i + 1 < count && delays[i + 1] > 0)) return;
      --lateBudget;
      delays[i] = between(1050, 1500);
    };
    if (roll(0.6)) {
      // The last packet's answer is the one a load can end without.
      const auto r = roll(0.25) ? count - 1 : static_cast<std::size_t>(between(0, static_cast<int>(count) - 1));
      actions[r] = SimAction::Reject;
      if (roll(0.3) && r > 0) late(r - 1);
      if (roll(0.2)) late(r);
    }
    if (roll(0.15)) late(static_cast<std::size_t>(between(0, static_cast<int>(count) - 1)));

    bool clean = true;
    if (roll(0.5)) {
      bool silentSoFar = false;
      for (std::size_t i = 0; i < count; ++i) {
        if (actions[i] != SimAction::Ack) continue;
        // Near the end, or now and then anywhere: a packet the modem never answers.
        if (silenceBudget > 0 && (i + 2 >= count ? roll(0.3) : roll(0.01))) {
          --silenceBudget;
          actions[i] = SimAction::Silent;
          silentSoFar = true;
        } else if (!silentSoFar && roll(0.03)) {
          actions[i] = SimAction::DoubledAck;
        } else if (roll(0.03)) {
          actions[i] = SimAction::AckThenStray;
        } else if (roll(0.004)) {
          // A pause first: the answers it gave before are read before the line goes.
          actions[i] = SimAction::HangUp;
          delays[i] = 200;
          break;
        }
      }
      for (const auto a : actions) clean = clean && (a == SimAction::Ack || a == SimAction::Reject);
    }
    SimScript script;
    script.Stray = static_cast<std::uint8_t>(between(0, 0xA9));
    for (std::size_t i = 0; i < count; ++i) {
      script.At(i, actions[i]);
      if (delays[i] > 0) script.After(i, milliseconds(delays[i]));
    }

    const test::TempFile file("boot.bin", test::MakeImage(blocks).bytes);
    BootRomSimulator sim(script);
    const std::string slave = sim.StartOnNewPty();
    PosixSerialPort posix;
    test::RedirectedSerialPort port(posix, kPortPath, slave);
    SteadyClock clock;
    test::RecordingObserver observer;
    LoadRequest request;
    request.LoaderPath = file.Path();
    request.Port = RequestedPort{"ttyBOOT0", kPortPath, "ttyBOOT0 - Simulated modem [BOOT_3G]"};
    const LoadOutcome outcome = LoadCommand(request, port, clock, observer);
    sim.Stop();
    const auto report = sim.Report();
    packets += report.Packets.size();

    const auto firstRejected = std::find_if(report.Packets.begin(), report.Packets.end(),
                                            [](const auto& p) { return p.Action == SimAction::Reject; });
    const bool modemRejected = firstRejected != report.Packets.end();
    if (outcome == LoadOutcome::Finished) {
      ASSERT_FALSE(modemRejected) << "finished, though the modem rejected packet "
                                  << (firstRejected - report.Packets.begin());
    }
    if (!clean) continue;
    if (!modemRejected) {
      ASSERT_EQ(outcome, LoadOutcome::Finished) << (observer.log.empty() ? "" : observer.log.back());
      continue;
    }
    ASSERT_EQ(outcome, LoadOutcome::Rejected);
    ASSERT_TRUE(firstRejected->Error.empty()) << "the modem found a fault in a packet: " << firstRejected->Error;
    // The rejected packet's dump, or, where the timing fits other packets as well, among theirs.
    const auto rejection = std::find_if(observer.log.rbegin(), observer.log.rend(),
                                        [](const std::string& line) { return line.rfind("Модем отверг", 0) == 0; });
    ASSERT_NE(rejection, observer.log.rend());
    EXPECT_NE(std::find(rejection.base(), observer.log.end(), HexDump(firstRejected->Bytes)), observer.log.end())
        << "the rejection shows packet " << (firstRejected - report.Packets.begin());
  }
  RecordProperty("packets", std::to_string(packets));
  RecordProperty("late_answers", std::to_string(14 - lateBudget));
  RecordProperty("silences", std::to_string(6 - silenceBudget));
  EXPECT_GT(packets, 1500u);
}

}  // namespace
}  // namespace vintrel
