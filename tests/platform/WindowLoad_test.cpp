// Whole downloads through the window model: the real termios port on a pty, the boot-ROM
// simulator at the far end, a fake view in front. Where the test acts during a download, the
// load's clock stands still and the simulator keeps silent on one packet, so the load waits
// there for as long as the test takes, until the simulator answers late or the load is stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/BootRomSimulator.h"
#include "support/Borrowed.h"
#include "support/FakeClock.h"
#include "support/FakeDeviceSource.h"
#include "support/FakeWindowView.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"
#include "window/WindowModel.h"

namespace vintrel {
namespace {

using test::BootRomSimulator;
using test::FakeWindowView;
using test::MakeImage;
using test::SimAction;
using test::SimReport;
using test::SimScript;
using test::TempFile;
using test::TestImage;
using Lines = std::vector<std::string>;

const DetectedPort kBootPort = test::ListedPort("ttyBOOT0", "Simulated modem", true);

// The real port, with the program's "/dev/ttyBOOT0" sent to the simulator's pty.
struct RealPortHolder {
  PosixSerialPort real;
};
class PortToSimulator : private RealPortHolder, public test::RedirectedSerialPort {
 public:
  explicit PortToSimulator(const std::string& ptyPath) : RedirectedSerialPort(real, "/dev/ttyBOOT0", ptyPath) {}
};

// Three blocks: a short last packet, whole packets only, and a bar that is stepped past its
// maximum (3000 bytes: maximum 2, three steps).
TestImage ThreeBlocks() { return MakeImage({{1, 1500, 0x10000, 0}, {2, 4096, 0x30000, 0}, {1, 3000, 0x5A000, 0}}); }

// Written out by hand: offsets are 100 (after the table and its terminator) and on.
const Lines kOneRun = {
    "Параметры загрузки:",
    "00000001. 000005DC 00010000 00000064",
    "00000002. 00001000 00030000 00000640",
    "00000001. 00000BB8 0005A000 00001640",
    "Найдено 3 блока(ов) для загрузки.",
    "",
    "Пытаемся открыть устройство /dev/ttyBOOT0 ...",
    "Загрузка блока 0, адрес=   10000, размер=1500",
    "Всего пакетов в блоке [0]: 2",
    "Загрузка блока 1, адрес=   30000, размер=4096",
    "Всего пакетов в блоке [1]: 4",
    "Загрузка блока 2, адрес=   5A000, размер=3000",
    "Всего пакетов в блоке [2]: 3",
    "Загрузка окончена.",
};
constexpr const char* kSecondBlockLine = "Загрузка блока 1, адрес=   30000, размер=4096";
const Lines kUpToTheSecondBlock(kOneRun.begin(), kOneRun.begin() + 10);

// 9 data packets plus a header and an end packet per block.
constexpr std::size_t kPacketsPerRun = 9 + 3 * 2;
// The second block's header.
constexpr std::size_t kHeldPacket = 4;

class WindowLoadTest : public ::testing::Test {
 protected:
  std::unique_ptr<TempFile> file;
  TestImage image;
  std::unique_ptr<BootRomSimulator> sim;
  FakeWindowView view;
  test::FakeClock stillClock;  // never moves: a silent packet holds the load
  std::unique_ptr<WindowModel> model;
  Lines logAtBox;

  // `hold`: the load's clock stands still, so the packet the script keeps silent on holds it.
  void Make(const TestImage& loader, SimScript script = {}, bool hold = false, const DetectedPort& port = kBootPort) {
    image = loader;
    file = std::make_unique<TempFile>("usbloader.bin", loader.bytes);
    sim = std::make_unique<BootRomSimulator>(std::move(script));
    const std::string pty = sim->StartOnNewPty();
    WindowServices services;
    services.MakeSerialPort = [pty](std::stop_token) { return std::make_unique<PortToSimulator>(pty); };
    services.MakeClock = [this, hold]() -> std::unique_ptr<Clock> {
      if (hold) return std::make_unique<test::BorrowedClock>(stillClock);
      return std::make_unique<SteadyClock>();
    };
    model = std::make_unique<WindowModel>(view, std::move(services));
    view.whileBoxShown = [this] { logAtBox = view.log; };
    model->ShowPorts({port});
    view.SelectPort(0);
    view.chooserAnswers.emplace_back(file->Path());
    model->ChooseLoader();
  }

  [[nodiscard]] bool WaitForEnd() {
    return view.RunUntil([this] { return !model->CommandRunning(); });
  }
  void Load() {
    model->Load();
    ASSERT_TRUE(WaitForEnd());
  }
  // Starts a load held at the second block's header and runs the window until it shows so.
  void LoadUpToTheHeldPacket() {
    model->Load();
    ASSERT_TRUE(sim->WaitForPackets(kHeldPacket + 1, std::chrono::seconds(30)));
    ASSERT_TRUE(view.RunUntil([this] { return !view.log.empty() && view.log.back() == kSecondBlockLine; }));
  }

  [[nodiscard]] bool PortIsFree() const {
    PosixSerialPort again;
    const bool ok = again.Open(sim->SlavePath()).Ok;
    again.Close();
    return ok;
  }

  // The simulator's record of `runs` whole downloads of the image, one after the other.
  void CheckReceived(int runs) const {
    const SimReport report = sim->Report();
    EXPECT_TRUE(report.ProtocolErrors.empty()) << (report.ProtocolErrors.empty() ? "" : report.ProtocolErrors[0]);
    ASSERT_EQ(report.Packets.size(), kPacketsPerRun * static_cast<std::size_t>(runs));
    ASSERT_EQ(report.Blocks.size(), image.data.size() * static_cast<std::size_t>(runs));
    const std::uint8_t types[] = {1, 2, 1};
    const std::uint32_t addresses[] = {0x10000, 0x30000, 0x5A000};
    for (std::size_t b = 0; b < report.Blocks.size(); ++b) {
      const std::size_t k = b % image.data.size();
      EXPECT_EQ(report.Blocks[b].Type, types[k]);
      EXPECT_EQ(report.Blocks[b].Address, addresses[k]);
      EXPECT_EQ(report.Blocks[b].Data, image.data[k]) << "block " << b;
      EXPECT_TRUE(report.Blocks[b].Ended);
    }
  }
};

TEST_F(WindowLoadTest, AWholeLoadReachesTheModemByteForByte) {
  Make(ThreeBlocks());
  Load();
  EXPECT_EQ(view.log, kOneRun);
  EXPECT_EQ(view.barMax, 2);
  EXPECT_EQ(view.barPosition, 2);
  CheckReceived(1);
  EXPECT_TRUE(PortIsFree());
  EXPECT_TRUE(view.messages.empty());
  EXPECT_TRUE(view.errors.empty());
  EXPECT_FALSE(view.droppingInput);
}

// The window shows the download while it runs: what it had sent so far, in order, and a bar on
// the current block's range; the window takes no input meanwhile.
TEST_F(WindowLoadTest, TheWindowFollowsTheDownloadWhileItRuns) {
  Make(ThreeBlocks(), SimScript().At(kHeldPacket, SimAction::Silent), true);
  LoadUpToTheHeldPacket();
  // Standing at the second block's header: the first block is whole in the log and on the bar.
  EXPECT_EQ(view.log, kUpToTheSecondBlock);
  EXPECT_EQ(view.barMax, 4);
  EXPECT_EQ(view.barPosition, 0);
  EXPECT_TRUE(view.droppingInput);
  EXPECT_TRUE(model->CommandRunning());

  sim->Reply({0xAA});
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(view.log, kOneRun);
  CheckReceived(1);
  EXPECT_FALSE(view.droppingInput);
}

// A close request during a download stops it: the wait for the modem's reply ends at once,
// nothing more is sent, the file and then the port are closed, the log says why, and only then
// does the window close.
TEST_F(WindowLoadTest, ACloseRequestDuringTheDownloadStopsItAndCloses) {
  Make(ThreeBlocks(), SimScript().At(kHeldPacket, SimAction::Silent), true);
  LoadUpToTheHeldPacket();

  EXPECT_FALSE(model->CloseRequested());
  EXPECT_EQ(view.closes, 0);
  ASSERT_TRUE(WaitForEnd());

  EXPECT_EQ(view.closes, 1);
  Lines stopped = kUpToTheSecondBlock;
  stopped.emplace_back("Загрузка остановлена по запросу пользователя.");
  EXPECT_EQ(view.log, stopped);
  const SimReport report = sim->Report();
  EXPECT_EQ(report.Packets.size(), kHeldPacket + 1);
  EXPECT_TRUE(report.ProtocolErrors.empty());
  EXPECT_TRUE(PortIsFree());
  EXPECT_TRUE(view.errors.empty());
  EXPECT_TRUE(view.messages.empty());
}

// Commands asked for during a download are refused, not carried out after it: a replayed
// "2. Load" would load the modem a second time. The same command afterwards does its work.
TEST_F(WindowLoadTest, CommandsDuringTheDownloadAreRefused) {
  Make(ThreeBlocks(), SimScript().At(kHeldPacket, SimAction::Silent), true);
  LoadUpToTheHeldPacket();
  model->Load();
  model->ClearLog();
  model->ChooseLoader();
  EXPECT_EQ(view.chooserRuns, 1);
  sim->Reply({0xAA});
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(view.log, kOneRun);
  CheckReceived(1);

  Load();
  Lines twice = kOneRun;
  twice.insert(twice.end(), kOneRun.begin(), kOneRun.end());
  EXPECT_EQ(view.log, twice);
  CheckReceived(2);
  EXPECT_TRUE(PortIsFree());
}

// A window that goes away during a download stops the download instead of leaving a thread
// behind: the port is free once it is gone.
TEST_F(WindowLoadTest, DestroyingTheWindowStopsTheDownload) {
  Make(ThreeBlocks(), SimScript().Otherwise(SimAction::Silent), true);
  model->Load();
  ASSERT_TRUE(sim->WaitForPackets(1, std::chrono::seconds(30)));
  model.reset();
  view.DropQueued();
  EXPECT_TRUE(PortIsFree());
  EXPECT_EQ(sim->Report().Packets.size(), 1u);
}

// The log catches up before any box is shown, so the box never comes ahead of its cause.
TEST_F(WindowLoadTest, ABoxComesAfterTheLinesThatLeadToIt) {
  struct Case {
    bool fileEndsEarly;
    std::string lastLine;
  };
  for (const Case& c : {Case{false, "Пытаемся открыть устройство /dev/ttyNONE0 ..."},
                        Case{true, "Загрузка блока 0, адрес=   10000, размер=4096"}}) {
    SCOPED_TRACE(c.lastLine);
    const TestImage whole = MakeImage({{1, 4096, 0x10000, 0}});
    Make(c.fileEndsEarly ? MakeImage({{1, 4096, 0x10000, 0}}, whole.bytes.size() - 100) : whole, {}, false,
         c.fileEndsEarly ? kBootPort : test::ListedPort("ttyNONE0", "No such port"));
    view.log.clear();
    view.messages.clear();
    view.errors.clear();
    model->ClearLog();
    Load();
    EXPECT_EQ(view.messages.size() + view.errors.size(), 1u);
    ASSERT_FALSE(logAtBox.empty());
    EXPECT_EQ(logAtBox.back(), c.lastLine);
    EXPECT_EQ(view.log, logAtBox);
    EXPECT_TRUE(PortIsFree());

    // Nothing was left open: the next Load gets as far again, past opening the same port.
    const auto before = view.log.size();
    Load();
    EXPECT_NE(std::find(view.log.begin() + static_cast<std::ptrdiff_t>(before), view.log.end(), c.lastLine),
              view.log.end());
    EXPECT_TRUE(PortIsFree());
    model.reset();
  }
}

// A port that cannot be used: the message box names the entry, and the reason with its fix
// sits in the box's details; the log is as it always was.
TEST_F(WindowLoadTest, AMissingDeviceIsExplainedInTheDetails) {
  const DetectedPort port = test::ListedPort("vintrel-no-such-port", "USB modem", true);
  WindowServices services;
  services.MakeSerialPort = [](std::stop_token) { return std::make_unique<PosixSerialPort>(); };
  services.MakeClock = [] { return std::make_unique<SteadyClock>(); };
  model = std::make_unique<WindowModel>(view, std::move(services));
  model->ShowPorts({port});
  view.SelectPort(0);
  TempFile loader("usbloader.bin", test::LoaderHeader({{0, 0, 0, 0}}));
  view.chooserAnswers.emplace_back(loader.Path());
  model->ChooseLoader();
  Load();

  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].Text, "Ошибка открытия vintrel-no-such-port - USB modem [BOOT_3G]");
  const std::string& details = view.messages[0].Details;
  EXPECT_EQ(details.rfind("Устройство /dev/vintrel-no-such-port не найдено", 0), 0u) << details;
  // In the system's own words, in the language the desktop speaks.
  const std::string reason = "Сообщение системы: open: " + std::system_category().message(ENOENT);
  EXPECT_NE(details.find(reason), std::string::npos) << details;
  ASSERT_FALSE(view.log.empty());
  EXPECT_EQ(view.log.back(), "Пытаемся открыть устройство /dev/vintrel-no-such-port ...");
  EXPECT_TRUE(view.errors.empty());
  EXPECT_FALSE(model->CommandRunning());
}

}  // namespace
}  // namespace vintrel
