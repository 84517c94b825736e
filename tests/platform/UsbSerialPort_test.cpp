// The real port over a tty that behaves as a USB serial driver's: speed and framing kept,
// output held until the modem side has taken it, unplugged in the middle of things.
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "engine/LoadCommand.h"
#include "link/SerialLink.h"
#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/BootRomSimulator.h"
#include "detect/DetectedPort.h"
#include "support/FakeDeviceSource.h"
#include "support/RecordingObserver.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"
#include "support/UsbSerialDouble.h"

namespace vintrel {
namespace {

using test::BootRomSimulator;
using test::UsbDriver;
using test::UsbSerialDouble;
using test::UsbSerialSetup;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr const char* kDone = "Загрузка окончена.";
constexpr const char* kEntry = "ttyUSB0 - Balong USB boot [BOOT_3G]";
const DetectedPort kBootPort = test::ListedPort("ttyUSB0", "Balong USB boot", true);
const RequestedPort kTarget = ToRequestedPort(kBootPort);

// Opens the port as a load does; a failure goes to the observer, which words it as the window's
// box does.
std::optional<SerialLink> OpenAsALoad(SerialPort& port, test::RecordingObserver& observer) {
  LinkOpening opening = SerialLink::Open(port, kTarget.Name, kTarget.DevicePath);
  if (!opening.Link) observer.PortFailed({kTarget, kTarget.DevicePath, opening.Failure.Step, opening.Failure.Result});
  return std::move(opening.Link);
}
const Bytes kDataPacket(1029, 0xDA);

std::string DriverName(UsbDriver driver) { return driver == UsbDriver::Option ? "Option" : "CdcAcm"; }

class UsbPortTest : public ::testing::TestWithParam<UsbDriver> {
 protected:
  UsbSerialSetup Setup() const {
    UsbSerialSetup setup;
    setup.Driver = GetParam();
    return setup;
  }
  void OpenAndConfigure(UsbSerialDouble& usb) {
    ASSERT_TRUE(port.Open(usb.PortPath()).Ok);
    const PortResult configured = port.Configure(kBootLineSettings);
    ASSERT_TRUE(configured.Ok) << configured.Reason;
  }
  int Queued() {
    int queued = -1;
    EXPECT_EQ(::ioctl(port.Fd(), TIOCOUTQ, &queued), 0);
    return queued;
  }

  PosixSerialPort port;
};

// The driver keeps 9600 baud and takes no speed; what the download needs holds all the same.
TEST_P(UsbPortTest, ConfigureTakesADriverThatKeepsItsOwnSpeed) {
  UsbSerialDouble usb(Setup());
  OpenAndConfigure(usb);
  termios t{};
  ASSERT_EQ(::tcgetattr(port.Fd(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600)) << "the double did not keep the speed";
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

// The driver holds a packet until its transfer completes; the drain waits for exactly that.
TEST_P(UsbPortTest, DrainReturnsOnceTheModemSideHasThePacket) {
  UsbSerialSetup setup = Setup();
  setup.Turnaround = 30ms;  // long enough to be seen in flight
  UsbSerialDouble usb(setup);
  OpenAndConfigure(usb);
  ASSERT_EQ(port.Write(kDataPacket, 2000), LinkStatus::Ok);
  EXPECT_GE(Queued(), 1029) << "the packet is in flight right after the write";
  EXPECT_EQ(port.Drain(2000), LinkStatus::Ok);
  EXPECT_EQ(usb.HostBytesCarried(), kDataPacket.size());
  EXPECT_EQ(Queued(), 0);
}

// A real UART sends byte after byte: the queue shrinks slowly and no completion wakes the
// drain for its last 255 bytes; the drain still ends when the last byte has gone, in time.
TEST(UartPort, DrainEndsWhenTheLineHasSentTheLastByte) {
  UsbSerialSetup uart;
  uart.Turnaround = 0us;
  uart.BytesPerSecond = 11520;
  uart.TransferMax = 16;
  UsbSerialDouble line(uart);
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(line.PortPath()).Ok);
  ASSERT_TRUE(port.Configure(kBootLineSettings).Ok);
  ASSERT_EQ(port.Write(kDataPacket, 2000), LinkStatus::Ok);
  EXPECT_EQ(port.Drain(kLinkStallMs + WireTimeMs(kDataPacket.size())), LinkStatus::Ok);
  EXPECT_EQ(line.HostBytesCarried(), kDataPacket.size());
}

// A modem that takes nothing more must not hold the sender beyond the drain's bound.
TEST_P(UsbPortTest, DrainOfAQueueThatNeverEmptiesFails) {
  UsbSerialDouble usb(Setup());
  OpenAndConfigure(usb);
  usb.StopCarrying();
  ASSERT_EQ(port.Write(kDataPacket, 2000), LinkStatus::Ok);
  EXPECT_EQ(port.Drain(300), LinkStatus::Failed);
}

enum class UnplugWhen { MidPacket, MidDrain };

struct UnplugCase {
  UsbDriver driver;
  UnplugWhen when;
};

class UsbUnplugTest : public ::testing::TestWithParam<UnplugCase> {};

// The device goes while a packet is on its way: a lost link, never a packet taken.
TEST_P(UsbUnplugTest, IsALostLinkNotADrainedPacket) {
  UsbSerialSetup setup;
  setup.Driver = GetParam().driver;
  UsbSerialDouble usb(setup);
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(usb.PortPath()).Ok);
  ASSERT_TRUE(port.Configure(kBootLineSettings).Ok);
  if (GetParam().when == UnplugWhen::MidPacket) {
    usb.UnplugAfterHostBytes(500);
  } else {
    usb.StopCarrying();
  }
  ASSERT_EQ(port.Write(kDataPacket, 2000), LinkStatus::Ok);
  auto drained = std::async(std::launch::async, [&] { return port.Drain(5000); });
  if (GetParam().when == UnplugWhen::MidDrain) {
    EXPECT_EQ(drained.wait_for(100ms), std::future_status::timeout) << "the drain did not wait for the modem";
    usb.Unplug();
  }
  ASSERT_TRUE(usb.WaitUnplugged(5s));
  EXPECT_EQ(drained.get(), LinkStatus::Failed);
  std::uint8_t buffer[16];
  EXPECT_EQ(port.ReadAvailable(buffer).Status, LinkStatus::Failed);
  EXPECT_EQ(port.Write(kDataPacket, 500), LinkStatus::Failed);
  EXPECT_EQ(port.WaitReadable(500), WaitResult::Failed);
  port.Close();  // a vanished port closes quietly
  EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Drivers, UsbPortTest, ::testing::Values(UsbDriver::Option, UsbDriver::CdcAcm),
                         [](const auto& info) { return DriverName(info.param); });

INSTANTIATE_TEST_SUITE_P(Moments, UsbUnplugTest,
                         ::testing::Values(UnplugCase{UsbDriver::Option, UnplugWhen::MidPacket},
                                           UnplugCase{UsbDriver::Option, UnplugWhen::MidDrain},
                                           UnplugCase{UsbDriver::CdcAcm, UnplugWhen::MidPacket},
                                           UnplugCase{UsbDriver::CdcAcm, UnplugWhen::MidDrain}),
                         [](const auto& info) {
                           return DriverName(info.param.driver) +
                                  (info.param.when == UnplugWhen::MidPacket ? "MidPacket" : "MidDrain");
                         });

// A driver that keeps flow control on cannot carry the download: the initialisation box.
TEST(UsbPort, DriverThatKeepsRtsCtsIsRefused) {
  UsbSerialSetup setup;
  setup.KeepsRtsCts = true;
  UsbSerialDouble usb(setup);
  PosixSerialPort port;
  test::RedirectedSerialPort redirected(port, "/dev/ttyUSB0", usb.PortPath());
  test::RecordingObserver observer;
  EXPECT_FALSE(OpenAsALoad(redirected, observer).has_value());
  ASSERT_EQ(observer.messages.size(), 1u);
  EXPECT_EQ(observer.messages[0], std::string("Ошибка инициализации ") + kEntry);
  EXPECT_NE(observer.messageDetails[0].find("RTS/CTS"), std::string::npos) << observer.messageDetails[0];
  EXPECT_FALSE(port.IsOpen());
}

struct ModemLinesCase {
  const char* name;
  int error;           // what raising DTR and RTS fails with
  bool usable;         // the port is used all the same
  const char* detail;  // in the initialisation box otherwise
};

class ModemLinesTest : public ::testing::TestWithParam<ModemLinesCase> {};

// A boot ROM that does not implement SET_CONTROL_LINE_STATE stalls it (EPIPE), a driver that
// cannot send it says EIO; the data pipes work, so the port is used. Other errors still refuse
// the port, with their details.
TEST_P(ModemLinesTest, StalledRequestKeepsThePortUsable) {
  const auto& c = GetParam();
  UsbSerialDouble usb;
  usb.FailModemLines(c.error);
  PosixSerialPort port;
  test::RedirectedSerialPort redirected(port, "/dev/ttyUSB0", usb.PortPath());
  test::RecordingObserver observer;
  auto link = OpenAsALoad(redirected, observer);
  ASSERT_EQ(link.has_value(), c.usable);
  if (c.usable) {
    EXPECT_TRUE(observer.messages.empty());
    EXPECT_EQ(link->Write(kDataPacket), LinkStatus::Ok);
    EXPECT_EQ(link->Flush(), LinkStatus::Ok);
    EXPECT_EQ(usb.HostBytesCarried(), kDataPacket.size());
  } else {
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0], std::string("Ошибка инициализации ") + kEntry);
    EXPECT_NE(observer.messageDetails[0].find(c.detail), std::string::npos) << observer.messageDetails[0];
    EXPECT_FALSE(port.IsOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ModemLinesTest,
    ::testing::Values(ModemLinesCase{"Stalled", EPIPE, true, ""}, ModemLinesCase{"DriverCannotSend", EIO, true, ""},
                      ModemLinesCase{"NoSuchDevice", ENODEV, false, "ioctl TIOCMBIS: No such device"},
                      ModemLinesCase{"NotPermitted", EPERM, false, "ioctl TIOCMBIS: Operation not permitted"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClosingCase {
  const char* name;
  bool modemStops;          // the modem takes nothing after the first packet
  int serialSettingsError;  // TIOCSSERIAL refused (EPERM: not root); 0 takes it
  int waitAtClose;          // the closing_wait the close was bound by, in hundredths of a second
  bool interrupted;         // the program cut that wait short
  int closingWaitAfter;     // the port's closing_wait once the program has closed it
};

class ClosingTest : public ::testing::TestWithParam<ClosingCase> {};

// A modem that stops reading leaves bytes queued; the close must not wait the driver's
// closing_wait (30 s) for them. Where the driver lets us, the open port closes without
// waiting; where it does not (a user without CAP_SYS_ADMIN), the wait is interrupted. A clean
// close gives the port its closing_wait back.
TEST_P(ClosingTest, NeverWaitsOnClosingWaitAfterAFailure) {
  const auto& c = GetParam();
  UsbSerialDouble usb;
  usb.FailSerialSettings(c.serialSettingsError);
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(usb.PortPath()).Ok);
  ASSERT_TRUE(port.Configure(kBootLineSettings).Ok);
  ASSERT_EQ(port.Write(kDataPacket, 2000), LinkStatus::Ok);
  ASSERT_EQ(port.Drain(2000), LinkStatus::Ok);
  if (c.modemStops) {
    usb.StopCarrying();
    ASSERT_EQ(port.Write(kDataPacket, 2000), LinkStatus::Ok);
    ASSERT_EQ(port.Drain(300), LinkStatus::Failed);
  }
  port.Close();
  EXPECT_EQ(usb.LastCloseWaitCs(), c.waitAtClose);
  EXPECT_EQ(usb.LastCloseInterrupted(), c.interrupted);
  EXPECT_EQ(usb.ClosingWaitCs(), c.closingWaitAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Closes, ClosingTest,
    ::testing::Values(ClosingCase{"CleanClose", false, 0, 0, false, 3000},
                      ClosingCase{"AfterTheModemStopped", true, 0, 0, false, ASYNC_CLOSING_WAIT_NONE},
                      ClosingCase{"CleanCloseWithoutTheRight", false, EPERM, 0, false, 3000},
                      // The driver's wait starts, and is cut short.
                      ClosingCase{"AfterTheModemStoppedWithoutTheRight", true, EPERM, 3000, true, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

// Gone between the open and the line settings: tcsetattr and tcgetattr fail, and the user
// gets the initialisation box as for any port that cannot be set up.
TEST(UsbPort, DeviceGoneBeforeItsSettingsGivesTheInitialisationBox) {
  UsbSerialDouble usb;
  PosixSerialPort port;
  struct UnplugAfterOpen : test::RedirectedSerialPort {
    UnplugAfterOpen(SerialPort& inner, const std::string& to, UsbSerialDouble& usb)
        : RedirectedSerialPort(inner, "/dev/ttyUSB0", to), usb(usb) {}
    PortResult Open(const std::string& devicePath) override {
      const PortResult opened = RedirectedSerialPort::Open(devicePath);
      usb.Unplug();
      return opened;
    }
    UsbSerialDouble& usb;
  } unplugging(port, usb.PortPath(), usb);
  test::RecordingObserver observer;
  EXPECT_FALSE(OpenAsALoad(unplugging, observer).has_value());
  ASSERT_EQ(observer.messages.size(), 1u);
  EXPECT_EQ(observer.messages[0], std::string("Ошибка инициализации ") + kEntry);
  EXPECT_NE(observer.messageDetails[0].find("Input/output error"), std::string::npos) << observer.messageDetails[0];
  EXPECT_FALSE(port.IsOpen());
}

// A whole Load over the USB port into the simulated boot ROM.
class UsbLoad {
 public:
  UsbLoad(UsbDriver driver, const test::TestImage& image, bool logPackets)
      : usb([&] {
          UsbSerialSetup setup;
          setup.Driver = driver;
          return setup;
        }()),
        file("boot.bin", image.bytes),
        redirected(port, "/dev/ttyUSB0", usb.PortPath()) {
    sim.StartOnFd(usb.ModemFd(), false);
    request = LoadRequestFor({kBootPort}, 0, file.Path(), logPackets);
  }
  void Run() {
    SteadyClock clock;
    LoadCommand(request, redirected, clock, observer);
    sim.Stop();
  }
  [[nodiscard]] bool Delivered(const test::TestImage& image) const {
    const auto report = sim.Report();
    if (!report.ProtocolErrors.empty() || report.Blocks.size() != image.data.size()) return false;
    for (std::size_t k = 0; k < image.data.size(); ++k) {
      if (report.Blocks[k].Data != image.data[k] || !report.Blocks[k].Ended) return false;
    }
    return true;
  }

  UsbSerialDouble usb;
  test::TempFile file;
  BootRomSimulator sim;
  PosixSerialPort port;
  test::RedirectedSerialPort redirected;
  LoadRequest request;
  test::RecordingObserver observer;
};

struct LoadCase {
  const char* name;
  UsbDriver driver;
  bool logPackets;
  bool portGoesAtTheEnd;  // the boot ROM starts the loader and its port disappears
};

class UsbLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(UsbLoadTest, DeliversTheImageAndEndsInSuccess) {
  const auto image = test::MakeImage({{1, 5000, 0x10000, 0}, {2, 0, 0x20000, 0}, {2, 2048, 0x30000, 0}});
  UsbLoad load(GetParam().driver, image, GetParam().logPackets);
  const std::size_t packets = 2 + 5 + 2 + 0 + 2 + 2;  // header and end of each block, its data
  if (GetParam().portGoesAtTheEnd) load.usb.UnplugAfterRepliesRead(packets);
  load.Run();
  EXPECT_TRUE(load.Delivered(image));
  EXPECT_TRUE(load.observer.messages.empty()) << load.observer.messages[0];
  ASSERT_FALSE(load.observer.log.empty());
  EXPECT_EQ(load.observer.log.back(), kDone);
  if (GetParam().portGoesAtTheEnd) {
    EXPECT_TRUE(load.usb.WaitUnplugged(5s));
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, UsbLoadTest,
                         ::testing::Values(LoadCase{"Option", UsbDriver::Option, false, false},
                                           LoadCase{"CdcAcmLoggingPackets", UsbDriver::CdcAcm, true, false},
                                           LoadCase{"OptionPortGoesAtTheEnd", UsbDriver::Option, false, true},
                                           LoadCase{"CdcAcmPortGoesAtTheEnd", UsbDriver::CdcAcm, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unplugged in the middle of a data packet: the lost-link line, no success line, port closed.
TEST(UsbLoad, UnplugMidPacketIsALostLink) {
  const auto image = test::MakeImage({{1, 5000, 0x10000, 0}});
  UsbLoad load(UsbDriver::Option, image, false);
  load.usb.UnplugAfterHostBytes(14 + 1029 + 500);  // header, first data packet, half the second
  load.Run();
  ASSERT_FALSE(load.observer.log.empty());
  EXPECT_EQ(load.observer.log.back(),
            "Связь с модемом потеряна при отправке пакета данных: порт закрыт или не принимает данные. "
            "Загрузка прервана.");
  EXPECT_FALSE(load.port.IsOpen());
}

}  // namespace
}  // namespace vintrel
