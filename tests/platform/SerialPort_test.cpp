#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <grp.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "link/SerialLink.h"
#include "linux/PosixSerialPort.h"
#include "support/PtyPair.h"
#include "SystemServices.h"

namespace vintrel {
namespace {

using test::PtyPair;
using Bytes = std::vector<std::uint8_t>;

class PtyPortTest : public ::testing::Test {
 protected:
  void OpenAndConfigure() {
    ASSERT_TRUE(port.Open(pty.SlavePath()).Ok);
    ASSERT_TRUE(port.Configure(kBootLineSettings).Ok);
  }
  Bytes ReadMaster(std::size_t count) {
    Bytes got;
    while (got.size() < count) {
      pollfd p{pty.Master(), POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      std::uint8_t buffer[4096];
      const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  PtyPair pty;
  PosixSerialPort port;
};

TEST_F(PtyPortTest, SettingsReadBack) {
  OpenAndConfigure();
  termios t{};
  ASSERT_EQ(::tcgetattr(port.Fd(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "parity, two stop bits or RTS/CTS";
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << "XON/XOFF";
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK), 0u) << "input translation";
  EXPECT_EQ(t.c_oflag & OPOST, 0u) << "output translation";
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "line editing";
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

// Every byte value crosses unchanged in both directions: no newline or flow-control games.
TEST_F(PtyPortTest, BytesCrossUnchanged) {
  OpenAndConfigure();
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(port.Write(all, 2000), LinkStatus::Ok);
  ASSERT_EQ(port.Drain(2000), LinkStatus::Ok);
  EXPECT_EQ(ReadMaster(all.size()), all);

  ASSERT_EQ(::write(pty.Master(), all.data(), all.size()), 256);
  Bytes got;
  while (got.size() < all.size() && port.WaitReadable(2000) == WaitResult::Readable) {
    std::uint8_t buffer[1024];
    const ReadResult r = port.ReadAvailable(buffer);
    ASSERT_EQ(r.Status, LinkStatus::Ok);
    got.insert(got.end(), buffer, buffer + r.Count);
  }
  EXPECT_EQ(got, all);
}

// Another holder keeps the tty's input alive; a late byte from before must not answer our
// first packet.
TEST_F(PtyPortTest, InputFromBeforeTheOpenIsDropped) {
  const int holder = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(holder, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(holder, TCSANOW, &raw), 0);
  const std::uint8_t stale = 0x55;
  ASSERT_EQ(::write(pty.Master(), &stale, 1), 1);
  pollfd p{holder, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1) << "the byte reached the tty";

  OpenAndConfigure();
  std::uint8_t buffer[16];
  EXPECT_EQ(port.ReadAvailable(buffer).Count, 0u);
  const std::uint8_t fresh = 0xAA;
  ASSERT_EQ(::write(pty.Master(), &fresh, 1), 1);
  ASSERT_EQ(port.WaitReadable(2000), WaitResult::Readable);
  const ReadResult r = port.ReadAvailable(buffer);
  ASSERT_EQ(r.Count, 1u);
  EXPECT_EQ(buffer[0], 0xAA);
  ::close(holder);
}

TEST_F(PtyPortTest, ReadWithNothingThereReturnsNothing) {
  OpenAndConfigure();
  std::uint8_t buffer[1024];
  const ReadResult r = port.ReadAvailable(buffer);
  EXPECT_EQ(r.Status, LinkStatus::Ok);
  EXPECT_EQ(r.Count, 0u);
}

enum class Rival { SecondPort, LockingProgram };

class ExclusiveOpenTest : public PtyPortTest, public ::testing::WithParamInterface<Rival> {};

TEST_P(ExclusiveOpenTest, SecondOpenerRefusedUntilClosed) {
  OpenAndConfigure();
  if (GetParam() == Rival::SecondPort) {
    PosixSerialPort second;
    const PortResult refused = second.Open(pty.SlavePath());
    EXPECT_FALSE(refused.Ok);
    EXPECT_FALSE(refused.Reason.empty());
    EXPECT_EQ(refused.Kind, PortFailure::Busy) << refused.Reason;
    // On Linux a held modem is most often ModemManager's doing.
    EXPECT_NE(refused.Advice.find("sudo systemctl stop ModemManager\n"), std::string::npos) << refused.Advice;
    EXPECT_FALSE(second.IsOpen());
    port.Close();
    EXPECT_TRUE(second.Open(pty.SlavePath()).Ok);
  } else {
    // Another program that asks for the lock itself.
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    port.Close();
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // And while it holds the lock, the port stays shut to us.
    EXPECT_FALSE(port.Open(pty.SlavePath()).Ok);
    ::close(fd);
    EXPECT_TRUE(port.Open(pty.SlavePath()).Ok);
  }
}

INSTANTIATE_TEST_SUITE_P(Rivals, ExclusiveOpenTest, ::testing::Values(Rival::SecondPort, Rival::LockingProgram),
                         [](const auto& info) {
                           return std::string(info.param == Rival::SecondPort ? "SecondPort" : "LockingProgram");
                         });

TEST(PosixSerialPort, MissingDeviceGivesTheSystemsReason) {
  PosixSerialPort port;
  const PortResult r = port.Open("/dev/vintrel-no-such-port");
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Reason.find("No such file"), std::string::npos) << r.Reason;
  EXPECT_FALSE(port.IsOpen());
}

struct UnusableCase {
  const char* name;
  const char* path;
  PortFailure kind;
  const char* systemText;  // part of the system's reason
};

class UnusableDeviceTest : public ::testing::TestWithParam<UnusableCase> {};

// Each failure is sorted so that the user gets the advice that fits it.
TEST_P(UnusableDeviceTest, IsSortedByItsReason) {
  const auto& c = GetParam();
  PosixSerialPort port;
  const PortResult r = port.Open(c.path);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Kind, c.kind) << r.Reason;
  EXPECT_NE(r.Reason.find(c.systemText), std::string::npos) << r.Reason;
  EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UnusableDeviceTest,
    ::testing::Values(UnusableCase{"Missing", "/dev/vintrel-no-such-port", PortFailure::NoDevice, "No such file"},
                      UnusableCase{"MissingFolder", "/dev/null/ttyUSB0", PortFailure::NoDevice, "Not a directory"},
                      // Opens and locks, but is no tty.
                      UnusableCase{"NoTty", "/dev/null", PortFailure::NotASerialPort, "Inappropriate ioctl"},
                      UnusableCase{"Folder", "/dev", PortFailure::NotASerialPort, "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop user who is not in the port's group: the open is refused and said to be a
// matter of permissions. Root passes every permission check, so the open runs in a child
// that has become "nobody".
TEST(PosixSerialPort, PermissionDeniedIsRecognised) {
  PtyPair pty;
  ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::string line;
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      line = "cannot drop root";
    } else {
      PosixSerialPort port;
      const PortResult r = port.Open(pty.SlavePath());
      line = std::string(r.Ok ? "opened" : "refused") + " " + std::to_string(static_cast<int>(r.Kind)) + " " +
             r.Reason + (r.Advice.find("sudo usermod -aG dialout $USER\n") != std::string::npos ? " +dialout" : "");
    }
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line;
  char buffer[256];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (line == "cannot drop root") GTEST_SKIP() << "this machine does not let root become nobody";
  EXPECT_EQ(line, "refused " + std::to_string(static_cast<int>(PortFailure::PermissionDenied)) +
                      " open: Permission denied +dialout");
}

TEST(PosixSerialPort, ClosedPortFailsEveryOperation) {
  PosixSerialPort port;
  std::uint8_t buffer[4];
  EXPECT_FALSE(port.Configure(kBootLineSettings).Ok);
  EXPECT_EQ(port.Write(Bytes{1}, 10), LinkStatus::Failed);
  EXPECT_EQ(port.Drain(10), LinkStatus::Failed);
  EXPECT_EQ(port.ReadAvailable(buffer).Status, LinkStatus::Failed);
  EXPECT_EQ(port.WaitReadable(10), WaitResult::Failed);
}

enum class AfterHangUp { Wait, Read, Write, Drain };

std::string OperationName(AfterHangUp operation) {
  switch (operation) {
    case AfterHangUp::Wait: return "Wait";
    case AfterHangUp::Read: return "Read";
    case AfterHangUp::Write: return "Write";
    case AfterHangUp::Drain: return "Drain";
  }
  return "Unknown";
}

class HangUpTest : public PtyPortTest, public ::testing::WithParamInterface<AfterHangUp> {};

// An unplugged modem is a failed link, never an empty read that looks like silence.
TEST_P(HangUpTest, IsALinkFailure) {
  OpenAndConfigure();
  pty.HangUp();
  std::uint8_t buffer[16];
  switch (GetParam()) {
    case AfterHangUp::Wait: EXPECT_EQ(port.WaitReadable(1000), WaitResult::Failed); break;
    case AfterHangUp::Read: EXPECT_EQ(port.ReadAvailable(buffer).Status, LinkStatus::Failed); break;
    case AfterHangUp::Write: EXPECT_EQ(port.Write(Bytes(14, 0xFE), 1000), LinkStatus::Failed); break;
    case AfterHangUp::Drain: EXPECT_EQ(port.Drain(1000), LinkStatus::Failed); break;
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, HangUpTest,
                         ::testing::Values(AfterHangUp::Wait, AfterHangUp::Read, AfterHangUp::Write,
                                           AfterHangUp::Drain),
                         [](const auto& info) { return OperationName(info.param); });

// A device that stops taking bytes must not hold the writer for good.
TEST_F(PtyPortTest, WriteToADeviceThatStopsReadingFails) {
  OpenAndConfigure();
  const Bytes lots(1 << 20, 0x5A);  // far more than the line buffers hold
  EXPECT_EQ(port.Write(lots, 300), LinkStatus::Failed);
}

// The reply wakes the wait: it does not run on to its deadline and then report input.
TEST_F(PtyPortTest, ReplyEndsTheWait) {
  OpenAndConfigure();
  constexpr std::uint32_t kDeadlineMs = 20000;
  std::uint8_t buffer[1024];
  ASSERT_EQ(port.ReadAvailable(buffer).Count, 0u) << "nothing is waiting before the modem answers";
  std::thread modem([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the modem thinks a while
    const std::uint8_t ack = 0xAA;
    (void)::write(pty.Master(), &ack, 1);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(port.WaitReadable(kDeadlineMs), WaitResult::Readable);
  const auto waited = std::chrono::steady_clock::now() - started;
  modem.join();
  // Not a speed figure: a wait that ended on its deadline would take all of it.
  EXPECT_LT(waited, std::chrono::milliseconds(kDeadlineMs / 2));
  const ReadResult r = port.ReadAvailable(buffer);
  EXPECT_EQ(r.Count, 1u);
  EXPECT_EQ(buffer[0], 0xAA);
}

// A stop ends a write that waits for a device that takes nothing, long before its deadline.
TEST_F(PtyPortTest, StopEndsAStalledWrite) {
  OpenAndConfigure();
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  port.WatchStop(stop);
  constexpr std::uint32_t kDeadlineMs = 20000;
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t one = 1;
    (void)::write(stop, &one, sizeof one);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Write(Bytes(1 << 20, 0x5A), kDeadlineMs), LinkStatus::Failed);
  const auto waited = std::chrono::steady_clock::now() - started;
  user.join();
  ::close(stop);
  // Not a speed figure: a write that ignored the stop would take all of its deadline.
  EXPECT_LT(waited, std::chrono::milliseconds(kDeadlineMs / 2));
}

// The window's port: a close stops the load from the window's thread, and a write that waits
// for a device that takes nothing ends then too, not at its deadline. A port made after the
// stop ends such a wait at once.
TEST(TokenStoppedPort, TheStopEndsAStalledWrite) {
  constexpr std::uint32_t kDeadlineMs = 20000;
  for (const bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst ? "stopped before" : "stopped during the write");
    test::PtyPair pty;
    std::stop_source stop;
    if (stopFirst) stop.request_stop();
    const auto port = MakeSystemSerialPort(stop.get_token());
    ASSERT_TRUE(port->Open(pty.SlavePath()).Ok);
    ASSERT_TRUE(port->Configure(kBootLineSettings).Ok);
    std::thread window([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(port->Write(Bytes(1 << 20, 0x5A), kDeadlineMs), LinkStatus::Failed);
    const auto waited = std::chrono::steady_clock::now() - started;
    window.join();
    // Not a speed figure: a write that ignored the stop would take all of its deadline.
    EXPECT_LT(waited, std::chrono::milliseconds(kDeadlineMs / 2));
    port->Close();
  }
}

enum class FirstLook { Read, Wait };

class AnswerThenHangUpTest : public ::testing::TestWithParam<FirstLook> {};

// The device answered and went at once: its answer is still the verdict on the packet. Seen
// here from the master side of a pty, which gives what the other side wrote before it closed.
TEST_P(AnswerThenHangUpTest, TheAnswerIsReadBeforeTheHangUpIsJudged) {
  PosixSerialPort port;
  ASSERT_TRUE(port.Open("/dev/ptmx").Ok);
  ASSERT_EQ(::grantpt(port.Fd()), 0);
  ASSERT_EQ(::unlockpt(port.Fd()), 0);
  const char* name = ::ptsname(port.Fd());
  ASSERT_NE(name, nullptr);
  const int device = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(device, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(device, TCSANOW, &raw), 0);
  const std::uint8_t ack = 0xAA;
  ASSERT_EQ(::write(device, &ack, 1), 1);
  ::close(device);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the close has reached the port

  if (GetParam() == FirstLook::Wait) {
    EXPECT_EQ(port.WaitReadable(1000), WaitResult::Readable);
  }
  std::uint8_t buffer[16] = {};
  const ReadResult answer = port.ReadAvailable(buffer);
  EXPECT_EQ(answer.Status, LinkStatus::Ok);
  ASSERT_EQ(answer.Count, 1u);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(port.ReadAvailable(buffer).Status, LinkStatus::Failed) << "then the device is gone";
}

INSTANTIATE_TEST_SUITE_P(Looks, AnswerThenHangUpTest, ::testing::Values(FirstLook::Read, FirstLook::Wait),
                         [](const auto& info) { return info.param == FirstLook::Read ? "ReadFirst" : "WaitFirst"; });

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waiting on a silent modem sleeps in the kernel rather than spinning.
TEST_F(PtyPortTest, SilentWaitUsesNoCpu) {
  OpenAndConfigure();
  const double cpuBefore = CpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  EXPECT_EQ(port.WaitReadable(300), WaitResult::TimedOut);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  const double cpu = CpuSeconds() - cpuBefore;
  EXPECT_GE(wall, 0.3);  // it waited out its deadline rather than giving up early
  EXPECT_LT(cpu, wall / 10) << "cpu " << cpu << " s over " << wall << " s";
}

}  // namespace
}  // namespace vintrel
