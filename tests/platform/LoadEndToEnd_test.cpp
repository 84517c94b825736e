/*
 * Drives the Load command end to end through a termios port and a pty to a simulated boot ROM,
 * then checks what the simulator received, what the observer logged, and that no descriptor was
 * left open. EndToEnd writes the image to a temporary file, starts the simulator on a new pty and
 * redirects the requested port path to its slave before building the request. Run hands that
 * request to LoadCommand with a real or supplied clock. Afterwards each test reads the simulator's
 * report and the observer log, and PortIsFree reopens the slave to show the load let the port go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/IoError.h"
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
using test::MakeImage;
using test::PacketRef;
using test::SimAction;
using test::SimScript;
using test::TestImage;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// The whole product path: Load command, SerialLink, termios port, pty, simulated boot ROM.
class EndToEnd {
 public:
  // The initialisers run in field order: the simulator has its pty before redirected is built from
  // its slave path, and port, which redirected is given, is declared ahead of it.
  EndToEnd(const TestImage& image, SimScript script = {})
      : file("boot.bin", image.bytes), sim(std::move(script)), redirected(port, "/dev/ttyBOOT0", sim.StartOnNewPty()) {
    request = LoadRequestFor({test::ListedPort("ttyBOOT0", "Simulated modem", true)}, 0, file.Path(), false);
  }
  void Run(Clock& clock) {
    try {
      LoadCommand(request, redirected, clock, observer);
    } catch (...) {
      EXPECT_EQ(LeftOpen(), 0) << "file or port left open";
      throw;
    }
    EXPECT_EQ(LeftOpen(), 0) << "file or port left open";
  }
  [[nodiscard]] int LeftOpen() const { return DescriptorsOn({file.Path(), sim.SlavePath()}, sim.SlaveFd()); }
  void Run() {
    SteadyClock clock;
    Run(clock);
  }
  // A fresh port opens the slave only once nothing holds it; it is closed straight away so the
  // check itself leaves the port free.
  [[nodiscard]] bool PortIsFree() {
    PosixSerialPort again;
    const bool ok = again.Open(sim.SlavePath()).Ok;
    again.Close();
    return ok;
  }
  [[nodiscard]] bool LogHas(const std::string& line) const {
    return std::find(observer.log.begin(), observer.log.end(), line) != observer.log.end();
  }

  test::TempFile file;
  BootRomSimulator sim;
  PosixSerialPort port;
  test::RedirectedSerialPort redirected;
  LoadRequest request;
  test::RecordingObserver observer;
};

TEST(LoadEndToEnd, BlocksArriveWholeAtTheirAddresses) {
  // Block 1 is 307200 bytes, which makes 307200 / 1024 = 300 data packets, the count checked
  // below. Block 2 holds a single byte.
  const TestImage image = MakeImage({{1, 3000, 0x10000, 0}, {2, 307200, 0x30000, 0}, {7, 1, 0x50000, 0}});
  EndToEnd run(image);
  run.Run();
  const auto report = run.sim.Report();
  EXPECT_TRUE(report.ProtocolErrors.empty()) << report.ProtocolErrors.front();
  ASSERT_EQ(report.Blocks.size(), 3u);
  const std::vector<std::pair<std::uint8_t, std::uint32_t>> typeAndAddress = {{1, 0x10000}, {2, 0x30000}, {7, 0x50000}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(report.Blocks[k].Type, typeAndAddress[k].first);
    EXPECT_EQ(report.Blocks[k].Address, typeAndAddress[k].second);
    EXPECT_EQ(report.Blocks[k].Data, image.data[k]) << "block " << k;
    EXPECT_TRUE(report.Blocks[k].Ended);
  }
  EXPECT_EQ(report.Blocks[1].DataPackets, 300);
  EXPECT_TRUE(run.LogHas("Загрузка блока 1, адрес=   30000, размер=307200"));
  EXPECT_TRUE(run.LogHas("Всего пакетов в блоке [1]: 300"));
  EXPECT_EQ(run.observer.log.back(), "Загрузка окончена.");
  EXPECT_TRUE(run.PortIsFree());
}

struct RejectCase {
  const char* name;
  PacketRef packet;
  const char* line;
};

class EndToEndRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(EndToEndRejectTest, DumpShowsThePacketAsSent) {
  const auto& c = GetParam();
  // Block 0 of 2048 bytes sends a header, data packets 1 and 2, and its end as packet 3. Block 1
  // of 3000 bytes sends data packets 1 to 3 and its end as packet 4, which is where the cases
  // below point.
  EndToEnd run(MakeImage({{1, 2048, 0x10000, 0}, {1, 3000, 0x20000, 0}}), SimScript().At(c.packet, SimAction::Reject));
  run.Run();
  const auto report = run.sim.Report();
  ASSERT_FALSE(report.Packets.empty());
  const Bytes& sent = report.Packets.back().Bytes;
  EXPECT_EQ(report.Packets.back().Ref, c.packet) << "nothing is sent after the rejected packet";
  const Lines& log = run.observer.log;
  ASSERT_GE(log.size(), 2u);
  // The rejection text is the second-to-last log line; the dump follows it as the last.
  EXPECT_EQ(log[log.size() - 2], c.line);
  // Rebuild the dump's hex cells from the simulator's own record of the bytes.
  std::string cells;
  // "%.2X " writes three characters per byte, such as "0A ", so a four-byte buffer holds a cell
  // and its terminator.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%.2X ", sent[i]);
    cells += cell;
  }
  std::string dumped;
  const std::string& dump = log.back();
  // Each row after a "\r\n" has a six-character prefix, then 48 characters, which is 16 cells of
  // three.
  for (std::size_t row = dump.find("\r\n"); row != std::string::npos; row = dump.find("\r\n", row + 2)) {
    if (row + 2 + 6 + 48 <= dump.size()) dumped += dump.substr(row + 2 + 6, 48);
  }
  // Spaces are trimmed from the end of the dump and the final space is dropped from the rebuilt
  // cells, so both end on the last hex digit.
  dumped.erase(std::find_if(dumped.rbegin(), dumped.rend(), [](char ch) { return ch != ' '; }).base(), dumped.end());
  cells.pop_back();
  EXPECT_EQ(dumped, cells);
  EXPECT_FALSE(run.LogHas("Загрузка окончена."));
  EXPECT_TRUE(run.PortIsFree());
}

INSTANTIATE_TEST_SUITE_P(
    Positions, EndToEndRejectTest,
    ::testing::Values(RejectCase{"FirstHeader", {0, 0}, "Модем отверг пакет заголовка. Образ пакета:"},
                      RejectCase{"FirstData", {0, 1}, "Модем отверг пакет данных. Образ пакета:"},
                      RejectCase{"FirstEnd", {0, 3}, "Модем отверг пакет конца данных. Образ пакета:"},
                      RejectCase{"SecondHeader", {1, 0}, "Модем отверг пакет заголовка. Образ пакета:"},
                      RejectCase{"SecondLastData", {1, 3}, "Модем отверг пакет данных. Образ пакета:"},
                      RejectCase{"SecondEnd", {1, 4}, "Модем отверг пакет конца данных. Образ пакета:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadEndToEnd, SilentModemAcceptsAfterTheWait) {
  EndToEnd run(MakeImage({{1, 1500, 0x10000, 0}}), SimScript().Otherwise(SimAction::Silent));
  // The clock starts 256 ticks below 2^32, so the waits for a silent modem cross the wrap. 1500
  // bytes make a header, two data packets and an end, four in all.
  HurriedClock clock(0xFFFFFF00);  // and it wraps on the way
  run.Run(clock);
  EXPECT_EQ(run.observer.log.back(), "Загрузка окончена.");
  EXPECT_EQ(run.sim.Report().Packets.size(), 4u);
}

TEST(LoadEndToEnd, HangUpInTheMiddleOfABlockEndsWithoutSuccess) {
  // 8192 bytes give eight data packets; the line goes at packet 3, the block's third data packet.
  EndToEnd run(MakeImage({{1, 8192, 0x10000, 0}}), SimScript().At(PacketRef{0, 3}, SimAction::HangUp));
  run.Run();
  EXPECT_FALSE(run.LogHas("Загрузка окончена."));
  EXPECT_EQ(run.observer.log.back().rfind("Связь с модемом потеряна при отправке пакета данных", 0), 0u)
      << run.observer.log.back();
  EXPECT_FALSE(run.port.IsOpen());
}

TEST(LoadEndToEnd, FileEndingInsideABlockFreesThePortForTheNextClick) {
  const TestImage full = MakeImage({{1, 4096, 0x10000, 0}});
  // The file is 100 bytes short of the full image, so the fourth 1024-byte data packet cannot be
  // filled and the read fails after three.
  EndToEnd run(MakeImage({{1, 4096, 0x10000, 0}}, full.bytes.size() - 100));
  EXPECT_THROW(run.Run(), IoError);
  EXPECT_EQ(run.sim.Report().Packets.size(), 4u) << "header and three whole data packets";
  EXPECT_FALSE(run.LogHas("Загрузка окончена."));
  EXPECT_TRUE(run.PortIsFree()) << "the next click can open the port again";
  EXPECT_TRUE(run.observer.messages.empty());
}

}  // namespace
}  // namespace vintrel
