// The Win32 COM port on its own, under Wine, against COM5 of the test prefix: a pty whose far
// side is a simulated modem that answers nothing, or for DeafLine one that never reads (see
// SerialPort_test.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link/SerialLink.h"
#include "windows/Win32SerialPort.h"

namespace vintrel {
namespace {

constexpr const char* kPort = "/dev/COM5";

TEST(Win32SerialPort, DevicePathOfTheLinksPath) {
  struct Case {
    std::string given, expected;
  };
  for (const Case& c : {Case{"/dev/COM5", "\\\\.\\COM5"}, Case{"COM12", "\\\\.\\COM12"},
                        Case{"\\\\.\\COM3", "\\\\.\\COM3"}, Case{"/dev/", "\\\\.\\"}}) {
    EXPECT_EQ(Win32SerialPort::Win32DevicePath(c.given), c.expected) << c.given;
  }
}

// The line as the boot ROM wants it, read back from the driver: every field that is not
// named stays 0, so there is no flow control, no parity check and no byte replacement.
TEST(Win32SerialPort, AppliesTheBootLineAndTimeouts) {
  Win32SerialPort port;
  ASSERT_TRUE(port.Open(kPort).Ok);
  const PortResult configured = port.Configure(kBootLineSettings);
  ASSERT_TRUE(configured.Ok) << configured.Reason;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(static_cast<HANDLE>(port.NativeHandle()), &dcb));
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fBinary, 1u);
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.fParity, 0u);
  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(GetCommTimeouts(static_cast<HANDLE>(port.NativeHandle()), &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
}

// Nothing has come: the read returns nothing at once and the wait ends at its deadline.
// (Bytes that are no packet would make the simulator answer, so nothing is sent first.)
TEST(Win32SerialPort, ReadsNothingFromASilentModemThenWritesAndFlushes) {
  Win32SerialPort port;
  ASSERT_TRUE(port.Open(kPort).Ok);
  ASSERT_TRUE(port.Configure(kBootLineSettings).Ok);
  std::array<std::uint8_t, 64> buffer{};
  const ReadResult read = port.ReadAvailable(buffer);
  EXPECT_EQ(read.Status, LinkStatus::Ok);
  EXPECT_EQ(read.Count, 0u);
  EXPECT_EQ(port.WaitReadable(100), WaitResult::TimedOut);
  const std::vector<std::uint8_t> bytes(3000, 0x5A);
  EXPECT_EQ(port.Write(bytes, 5000), LinkStatus::Ok);
  EXPECT_EQ(port.Drain(5000), LinkStatus::Ok);
}

// Open and close many times over: nothing is held from one open to the next.
TEST(Win32SerialPort, OpensAgainAfterEveryClose) {
  Win32SerialPort port;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(port.Open(kPort).Ok) << "open " << i;
    ASSERT_TRUE(port.Configure(kBootLineSettings).Ok);
    const std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
    ASSERT_EQ(port.Write(bytes, 2000), LinkStatus::Ok);
    ASSERT_EQ(port.Drain(2000), LinkStatus::Ok);
    port.Close();
    EXPECT_FALSE(port.IsOpen());
  }
  port.Close();  // closing a closed port does nothing
}

TEST(Win32SerialPort, EveryOperationFailsWhenNotOpen) {
  Win32SerialPort port;
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_FALSE(port.Configure(kBootLineSettings).Ok);
  EXPECT_EQ(port.Write(buffer, 100), LinkStatus::Failed);
  EXPECT_EQ(port.Drain(100), LinkStatus::Failed);
  EXPECT_EQ(port.ReadAvailable(buffer).Status, LinkStatus::Failed);
  EXPECT_EQ(port.WaitReadable(100), WaitResult::Failed);
}

TEST(Win32SerialPort, AMissingPortIsNoDevice) {
  Win32SerialPort port;
  const PortResult opened = port.Open("/dev/COM42");
  EXPECT_FALSE(opened.Ok);
  EXPECT_EQ(opened.Kind, PortFailure::NoDevice) << opened.Reason;
  EXPECT_FALSE(opened.Reason.empty());
  EXPECT_FALSE(port.IsOpen());
}

// Run with a far side that never reads (SerialPort_test.sh --deaf): the line fills up, and the
// write must end at its deadline as a failure, not wait for good; the port still closes.
TEST(DeafLine, WriteEndsAtItsDeadline) {
  Win32SerialPort port;
  ASSERT_TRUE(port.Open(kPort).Ok);
  ASSERT_TRUE(port.Configure(kBootLineSettings).Ok);
  const std::vector<std::uint8_t> bytes(4 * 1024 * 1024, 0xA5);
  EXPECT_EQ(port.Write(bytes, 2000), LinkStatus::Failed);
  EXPECT_EQ(port.Write(bytes, 500), LinkStatus::Failed);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  ASSERT_TRUE(port.Open(kPort).Ok);  // nothing of the stuck write holds the port
}

// A stop (a command-line program's Ctrl+C) ends the write to a line that takes nothing long
// before its deadline; the port still closes and opens again.
TEST(DeafLine, WriteEndsAtTheStop) {
  constexpr std::uint32_t kDeadlineMs = 60000;
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(stop, nullptr);
  Win32SerialPort port;
  port.WatchStop(stop);
  ASSERT_TRUE(port.Open(kPort).Ok);
  ASSERT_TRUE(port.Configure(kBootLineSettings).Ok);
  std::thread ctrlC([stop] {
    Sleep(300);
    SetEvent(stop);
  });
  const std::vector<std::uint8_t> bytes(4 * 1024 * 1024, 0xA5);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Write(bytes, kDeadlineMs), LinkStatus::Failed);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(kDeadlineMs)) << "the write waited for its deadline";
  std::printf("the write ended %lld ms after it began (stop at 300 ms)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  ctrlC.join();
  EXPECT_FALSE(port.Lost());
  port.Close();
  ASSERT_TRUE(port.Open(kPort).Ok);
  CloseHandle(stop);
}

}  // namespace
}  // namespace vintrel
