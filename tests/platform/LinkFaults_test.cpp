// A modem that misbehaves on the line, end to end: Load command, termios port, pty, simulated
// boot ROM. Whatever happens, the command must end as the user is told (success, a rejection
// with its dump, or a lost link without the success line), leave the file and the port closed,
// and let the next load go through.
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/HexDump.h"
#include "engine/LoadCommand.h"
#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/BootRomSimulator.h"
#include "detect/DetectedPort.h"
#include "support/FakeDeviceSource.h"
#include "support/RecordingObserver.h"
#include "support/FakeClock.h"
#include "support/OpenDescriptors.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using test::BlockRecord;
using test::BootRomSimulator;
using test::DescriptorsOn;
using test::HurriedClock;
using test::PacketRef;
using test::SimAction;
using test::SimScript;

const DetectedPort kBootPort = test::ListedPort("ttyBOOT0", "Simulated modem", true);
constexpr const char* kPortPath = "/dev/ttyBOOT0";
constexpr const char* kDone = "Загрузка окончена.";

// Runs a hook just before the port's n-th write (from 0): lets the line go away between two
// packets, where the simulator itself cannot act.
class HookedPort : public test::RedirectedSerialPort {
 public:
  using test::RedirectedSerialPort::RedirectedSerialPort;
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    if (hook && writes++ == hookAt) hook();
    return test::RedirectedSerialPort::Write(bytes, timeoutMs);
  }
  std::size_t hookAt = 0;
  std::function<void()> hook;

 private:
  std::size_t writes = 0;
};

enum class Ending { Success, Rejected, LinkLost };

struct FaultCase {
  const char* name;
  std::vector<BlockRecord> blocks;
  SimScript script;
  std::optional<std::size_t> hangUpBeforeWrite;  // index of the packet that meets a dead line
  bool hurriedClock;
  Ending ending;
  const char* line;  // the rejection line, or how the link-loss line begins
  std::vector<std::string> alsoLogged;
  std::vector<std::string> notLogged;
  // The packet (by the modem's count, from 0) whose dump the rejection shows, when it matters.
  std::optional<std::size_t> rejectedPacket = std::nullopt;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Block 0: header, data 1..5, end 6 (packets 0 to 6). Block 1: header, data 1..3, end 4
// (packets 7 to 11).
const std::vector<BlockRecord> kTwoBlocks = {{1, 5000, 0x10000, 0}, {2, 3000, 0x20000, 0}};
// Far more than a pty holds while nobody reads it.
const std::vector<BlockRecord> kLargeBlock = {{1, 300 * 1024, 0x10000, 0}};

const char* kLostHeader = "Связь с модемом потеряна при отправке пакета заголовка";
const char* kLostData = "Связь с модемом потеряна при отправке пакета данных";
const char* kLostEnd = "Связь с модемом потеряна при отправке пакета конца данных";

class LinkFaultsTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  // One Load command against a fresh simulator through the shared port object.
  struct Run {
    test::RecordingObserver observer;
    std::string slavePath;
    int slaveFd = -1;
  };

  Run Load(BootRomSimulator& sim, const test::TempFile& file, const FaultCase* fault) {
    Run run;
    run.slavePath = sim.StartOnNewPty();
    run.slaveFd = sim.SlaveFd();
    HookedPort hooked(port_, kPortPath, run.slavePath);
    if (fault != nullptr && fault->hangUpBeforeWrite) {
      hooked.hookAt = *fault->hangUpBeforeWrite;
      hooked.hook = [&sim] { sim.Stop(); };  // the master closes: an unplugged modem
    }
    SteadyClock steady;
    HurriedClock hurried;
    Clock& clock = fault != nullptr && fault->hurriedClock ? static_cast<Clock&>(hurried) : steady;
    LoadCommand(LoadRequestFor({kBootPort}, 0, file.Path(), false), hooked, clock, run.observer);
    return run;
  }

  static bool Logged(const Run& run, const std::string& line) {
    return std::find(run.observer.log.begin(), run.observer.log.end(), line) != run.observer.log.end();
  }

  PosixSerialPort port_;
};

TEST_P(LinkFaultsTest, EndsAsToldAndTheNextLoadGoesThrough) {
  const FaultCase& c = GetParam();
  const auto image = test::MakeImage(c.blocks);
  const test::TempFile file("boot.bin", image.bytes);

  {
    BootRomSimulator sim(c.script);
    const Run run = Load(sim, file, &c);
    const auto& log = run.observer.log;
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(run.observer.messages.empty()) << run.observer.messages.front();
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(DescriptorsOn({file.Path(), run.slavePath}, run.slaveFd), 0) << "file or port left open";

    switch (c.ending) {
      case Ending::Success: EXPECT_EQ(log.back(), kDone); break;
      case Ending::Rejected: {
        // The rejection and its dump; where the timing fits other packets as well, they follow.
        const auto named = std::find(log.rbegin(), log.rend(), c.line);
        ASSERT_NE(named, log.rend()) << log.back();
        ASSERT_NE(named.base(), log.end());
        const std::string& dump = *named.base();
        EXPECT_EQ(dump.rfind("\r\n0000: ", 0), 0u) << "the dump follows the rejection";
        // Every packet that can be rejected here is a header, a full data packet or an end packet.
        const std::string line = c.line;
        const std::size_t sent = line.find("заголовка") != std::string::npos ? 14
                                 : line.find("конца") != std::string::npos   ? 5
                                                                             : 1029;
        const std::size_t rows = (sent + 15) / 16;
        // Every row ends in CR LF, and so does the line before them; a byte shows as "." instead.
        const auto lineBreaks = static_cast<std::size_t>(std::count(dump.begin(), dump.end(), '\n'));
        EXPECT_EQ(lineBreaks, 1 + rows) << "the dump shows the whole packet as sent";
        if (c.rejectedPacket) {
          const auto packets = sim.Report().Packets;
          ASSERT_LT(*c.rejectedPacket, packets.size());
          EXPECT_EQ(dump, HexDump(packets[*c.rejectedPacket].Bytes)) << "the dump is the rejected packet's";
        }
        break;
      }
      case Ending::LinkLost: EXPECT_EQ(log.back().rfind(c.line, 0), 0u) << log.back(); break;
    }
    if (c.ending != Ending::Success) {
      EXPECT_FALSE(Logged(run, kDone));
    }
    for (const auto& line : c.alsoLogged) EXPECT_TRUE(Logged(run, line)) << line;
    for (const auto& line : c.notLogged) EXPECT_FALSE(Logged(run, line)) << line;
  }

  // The same port entry and port object, a modem that behaves.
  BootRomSimulator sim;
  const Run again = Load(sim, file, nullptr);
  EXPECT_EQ(again.observer.log.back(), kDone);
  EXPECT_TRUE(again.observer.messages.empty());
  const auto report = sim.Report();
  ASSERT_EQ(report.Blocks.size(), image.data.size());
  for (std::size_t k = 0; k < image.data.size(); ++k) EXPECT_EQ(report.Blocks[k].Data, image.data[k]) << "block " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Line, LinkFaultsTest,
    ::testing::Values(FaultCase{"HangUpBeforeTheHeader",
                                kTwoBlocks,
                                SimScript(),
                                0,
                                false,
                                Ending::LinkLost,
                                kLostHeader,
                                {},
                                {"Всего пакетов в блоке [0]: 5"}},
                      FaultCase{"HangUpInTheData",
                                kTwoBlocks,
                                SimScript().At(PacketRef{1, 2}, SimAction::HangUp),
                                std::nullopt,
                                false,
                                Ending::LinkLost,
                                kLostData,
                                {"Всего пакетов в блоке [0]: 5"},
                                {"Всего пакетов в блоке [1]: 3"}},
                      FaultCase{"HangUpBeforeTheEndPacket",
                                kTwoBlocks,
                                SimScript(),
                                11,
                                false,
                                Ending::LinkLost,
                                kLostEnd,
                                {"Всего пакетов в блоке [1]: 3"},
                                {}},
                      FaultCase{"HangUpAwaitingTheEndAck",
                                kTwoBlocks,
                                SimScript().At(PacketRef{0, 6}, SimAction::HangUp),
                                std::nullopt,
                                false,
                                Ending::LinkLost,
                                kLostEnd,
                                {"Всего пакетов в блоке [0]: 5"},
                                {"Загрузка блока 1, адрес=   20000, размер=3000"}},
                      // Only the first byte of a reply counts: garbage in front of the acknowledgement is
                      // a rejection.
                      FaultCase{"GarbageBeforeTheHeaderAck",
                                kTwoBlocks,
                                SimScript().At(PacketRef{1, 0}, SimAction::GarbageThenAck),
                                std::nullopt,
                                false,
                                Ending::Rejected,
                                "Модем отверг пакет заголовка. Образ пакета:",
                                {"Всего пакетов в блоке [0]: 5"},
                                {}},
                      FaultCase{"GarbageBeforeADataAck",
                                kTwoBlocks,
                                SimScript().At(PacketRef{0, 2}, SimAction::GarbageThenAck),
                                std::nullopt,
                                false,
                                Ending::Rejected,
                                "Модем отверг пакет данных. Образ пакета:",
                                {},
                                {"Всего пакетов в блоке [0]: 5"},
                                2},
                      // The acknowledgement decides at once; what trails it in a later read is left unread
                      // when nothing more is sent.
                      FaultCase{"SplitAckOnTheLastPacket",
                                kTwoBlocks,
                                SimScript().At(PacketRef{1, 4}, SimAction::SplitReply),
                                std::nullopt,
                                false,
                                Ending::Success,
                                "",
                                {"Всего пакетов в блоке [1]: 3"},
                                {}},
                      // Once the next packet is out, a byte that trails the answer cannot be told from
                      // that packet's own answer.
                      FaultCase{"SplitReplyTailMeetsTheNextPacket",
                                kTwoBlocks,
                                SimScript().At(PacketRef{0, 1}, SimAction::SplitReply),
                                std::nullopt,
                                false,
                                Ending::Rejected,
                                "Модем отверг пакет данных. Образ пакета:",
                                {},
                                {},
                                2},
                      // One answer per packet: a second byte in the same read changes nothing.
                      FaultCase{"StrayAndDoubledAnswersIgnored",
                                kTwoBlocks,
                                SimScript().At(2, SimAction::AckThenStray).At(6, SimAction::DoubledAck),
                                std::nullopt,
                                false,
                                Ending::Success,
                                "",
                                {"Всего пакетов в блоке [1]: 3"},
                                {}},
                      // A late acknowledgement and the next packet's rejection come together: the
                      // rejection is not lost behind it.
                      FaultCase{"LateAckThenDataReject",
                                kTwoBlocks,
                                SimScript().After(2, std::chrono::milliseconds(1200)).At(3, SimAction::Reject),
                                std::nullopt,
                                false,
                                Ending::Rejected,
                                "Модем отверг пакет данных. Образ пакета:",
                                {},
                                {"Всего пакетов в блоке [0]: 5"},
                                3},
                      FaultCase{"LateAckThenEndReject",
                                kTwoBlocks,
                                SimScript().After(5, std::chrono::milliseconds(1200)).At(6, SimAction::Reject),
                                std::nullopt,
                                false,
                                Ending::Rejected,
                                "Модем отверг пакет конца данных. Образ пакета:",
                                {"Всего пакетов в блоке [0]: 5"},
                                {"Загрузка блока 1, адрес=   20000, размер=3000"},
                                6},
                      // A late rejection is the late packet's, found while the next one is awaited.
                      FaultCase{"LateRejectOfADataPacket",
                                kTwoBlocks,
                                SimScript().At(2, SimAction::Reject).After(2, std::chrono::milliseconds(1200)),
                                std::nullopt,
                                false,
                                Ending::Rejected,
                                "Модем отверг пакет данных. Образ пакета:",
                                {},
                                {"Всего пакетов в блоке [0]: 5"},
                                2},
                      // The last packet's late rejection is waited for before the end line.
                      FaultCase{"LateRejectOfTheLastPacket",
                                kTwoBlocks,
                                SimScript().At(11, SimAction::Reject).After(11, std::chrono::milliseconds(1300)),
                                std::nullopt,
                                false,
                                Ending::Rejected,
                                "Модем отверг пакет конца данных. Образ пакета:",
                                {"Всего пакетов в блоке [1]: 3"},
                                {},
                                11},
                      // Silence counts as acceptance, so the sender goes on until the line is full and
                      // takes no more.
                      FaultCase{"ModemStopsReading",
                                kLargeBlock,
                                SimScript().At(PacketRef{0, 1}, SimAction::StopReading),
                                std::nullopt,
                                true,
                                Ending::LinkLost,
                                kLostData,
                                {},
                                {"Всего пакетов в блоке [0]: 300"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel
