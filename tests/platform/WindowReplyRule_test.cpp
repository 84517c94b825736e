// The reply rule through the window, end to end: window model, termios port, pty, simulated
// boot ROM, real time. Each run draws a modem that answers late (after the packet's window),
// leaves a packet unanswered, or rejects one, in any mix, and checks what the user is shown: the
// log ends "Загрузка окончена." only where nothing was rejected; a rejection's dump is the
// rejected packet's, or among the packets the log names beside it; and the load takes the
// modem's own delays, a window for a packet never answered and the wait at the end, never a
// window for every packet after a missing answer. Set VINTREL_PROPERTY_SEED to repeat a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/HexDump.h"
#include "engine/ReplyLedger.h"
#include "engine/TextLines.h"
#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/PropertySeed.h"
#include "support/BootRomSimulator.h"
#include "support/FakeDeviceSource.h"
#include "support/FakeWindowView.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"
#include "window/WindowModel.h"

namespace vintrel {
namespace {

using std::chrono::milliseconds;
using test::BootRomSimulator;
using test::SimAction;
using test::SimScript;

struct RealPort {
  PosixSerialPort real;
};
class PortToSimulator : private RealPort, public test::RedirectedSerialPort {
 public:
  explicit PortToSimulator(const std::string& ptyPath) : RedirectedSerialPort(real, "/dev/ttyBOOT0", ptyPath) {}
};

TEST(WindowReplyRule, WhatTheWindowShowsHoldsForEveryBehaviour) {
  constexpr int kRuns = 10;
  const std::uint32_t base = test::PropertySeed();
  for (int run = 0; run < kRuns; ++run) {
    const std::uint32_t seed = base + static_cast<std::uint32_t>(run);
    SCOPED_TRACE("VINTREL_PROPERTY_SEED=" + std::to_string(seed) + " (run " + std::to_string(run) + ")");
    std::mt19937 dice(seed);
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(dice); };
    const auto roll = [&](double p) { return std::bernoulli_distribution(p)(dice); };

    const auto first = static_cast<std::uint32_t>(between(1, 6000));
    const auto second = static_cast<std::uint32_t>(between(0, 5000));
    const auto image = test::MakeImage({{1, first, 0x10000, 0}, {2, second, 0x30000, 0}});
    const auto count = static_cast<int>(4 + (first + 1023) / 1024 + (second + 1023) / 1024);

    // At most one of each, each somewhere in the load: a late answer, a packet never answered,
    // a rejection; drawn so that some runs have all three close together.
    SimScript script;
    int delays = 0, silences = 0;
    const int around = between(0, count - 1);
    const auto near = [&] { return std::clamp(around + between(-2, 2), 0, count - 1); };
    std::vector<SimAction> actions(static_cast<std::size_t>(count), SimAction::Ack);
    if (roll(0.6)) actions[static_cast<std::size_t>(near())] = SimAction::Reject;
    if (roll(0.6)) {
      const auto at = static_cast<std::size_t>(near());
      if (actions[at] == SimAction::Ack) {
        actions[at] = SimAction::Silent;
        ++silences;
      }
    }
    if (roll(0.7)) {
      const int delay = between(1050, 1500);
      script.After(static_cast<std::size_t>(near()), milliseconds(delay));
      delays += delay;
    }
    for (std::size_t i = 0; i < actions.size(); ++i) script.At(i, actions[i]);

    const test::TempFile file("usbloader.bin", image.bytes);
    BootRomSimulator sim(script);
    const std::string pty = sim.StartOnNewPty();
    test::FakeWindowView view;
    WindowServices services;
    services.MakeSerialPort = [pty](std::stop_token) { return std::make_unique<PortToSimulator>(pty); };
    services.MakeClock = [] { return std::make_unique<SteadyClock>(); };
    WindowModel model(view, std::move(services));
    model.ShowPorts({test::ListedPort("ttyBOOT0", "Simulated modem", true)});
    view.SelectPort(0);
    view.chooserAnswers.emplace_back(file.Path());
    model.ChooseLoader();

    const auto started = std::chrono::steady_clock::now();
    model.Load();
    ASSERT_TRUE(view.RunUntil([&] { return !model.CommandRunning(); }));
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    sim.Stop();

    const auto report = sim.Report();
    const auto rejected = std::find_if(report.Packets.begin(), report.Packets.end(),
                                       [](const auto& p) { return p.Action == SimAction::Reject; });
    // Packets written before a late rejection came look out of turn to the simulator after it.
    if (rejected == report.Packets.end()) {
      ASSERT_TRUE(report.ProtocolErrors.empty()) << report.ProtocolErrors.front();
    } else {
      ASSERT_TRUE(rejected->Error.empty()) << rejected->Error;
    }
    const auto& log = view.log;
    ASSERT_FALSE(log.empty());
    if (rejected == report.Packets.end()) {
      EXPECT_EQ(log.back(), "Загрузка окончена.");
    } else {
      EXPECT_EQ(std::find(log.begin(), log.end(), "Загрузка окончена."), log.end());
      const auto line = std::find_if(log.rbegin(), log.rend(),
                                     [](const std::string& entry) { return entry.rfind("Модем отверг", 0) == 0; });
      ASSERT_NE(line, log.rend()) << log.back();
      // The pane shows the dump's rows as lines of their own.
      const std::string dump = HexDump(rejected->Bytes);
      std::vector<std::string> rows;
      for (const auto row : SplitLines(dump)) {
        if (!row.empty()) rows.emplace_back(row);
      }
      EXPECT_NE(std::search(line.base(), log.end(), rows.begin(), rows.end()), log.end())
          << "the dump of packet " << (rejected - report.Packets.begin()) << " is not shown";
    }
    // The modem's delays, a window per packet never answered, the wait at the end, and room
    // for a busy machine: far below a window for every packet after the gap.
    const auto bound =
        milliseconds(delays + silences * static_cast<int>(kReplyWaitMs) + static_cast<int>(kLateLimitMs) + 4000);
    EXPECT_LE(took, bound) << count << " packets";
  }
}

}  // namespace
}  // namespace vintrel
