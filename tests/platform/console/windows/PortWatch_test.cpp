// The command-line program's waits for ports on Windows, under Wine:
// devices are written into and taken out of the prefix's registry, where Wine's SetupAPI finds
// them. Wine sends no device notifications for them, so these also show that the looks alone
// carry the waits.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/PortMonitor.h"
#include "support/RegistryDevice.h"
#include "console/StopSignals.h"
#include "console/windows/ConsoleStops.h"
#include "windows/DeviceLookThread.h"

namespace vintrel {
namespace {

constexpr const char* kPlace = "Port_#0004.Hub_#0009";
constexpr const char* kBootRomIds = "USB\\VID_12D1&PID_1443&REV_0000";
constexpr const char* kLoaderIds = "USB\\VID_12D1&PID_1C05&REV_0102";

// Long enough for several looks at the devices; a wait for something that must not come.
constexpr std::uint32_t kSeveralLooksMs = 4 * DeviceLookThread::kLookIntervalMs;
// A wait for something that must come: only a fault takes this long.
constexpr std::uint32_t kSurelyMs = 10000;

// A USB serial device of the registry with its port name, by default the boot ROM at kPlace.
struct RegistryPort : test::RegistryDevice {
  RegistryPort(std::string instance, const std::string& portName, const std::string& hardwareId = kBootRomIds,
               const std::string& place = kPlace)
      : RegistryDevice(std::move(instance), hardwareId, place, portName) {}
};

// Ctrl+C, as the console would send it, on another thread a moment from now.
std::jthread CtrlCSoon() {
  return std::jthread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ConsoleStops::Handle(CTRL_C_EVENT);
  });
}

// Waits until the monitor has seen ports go; their names, in order.
std::vector<std::string> AwaitRemoved(PortMonitor& monitor, const StopSignals& stops) {
  for (int looks = 0; looks < 40; ++looks) {
    if (auto removed = monitor.TakeRemoved(); !removed.empty()) return removed;
    (void)monitor.WaitForPort(DeviceLookThread::kLookIntervalMs, stops.Token());
  }
  return {};
}

TEST(PortMonitor, APortThatAppearsEndsTheWaitAsChanged) {
  const StopSignals stops;
  PortMonitor monitor;
  ASSERT_TRUE(monitor.Ok()) << monitor.Error();
  const RegistryPort port("USB\\VID_12D1&PID_1443\\9&31AA0001&0&4", "COM21");
  EXPECT_EQ(monitor.WaitForPort(kSurelyMs, stops.Token()), PortMonitor::Wait::Changed);
  EXPECT_NE(monitor.DeviceBehind("COM21"), "");
  EXPECT_TRUE(monitor.TakeRemoved().empty());
}

TEST(PortMonitor, ThePortsPresentAtTheStartAreNoNews) {
  const StopSignals stops;
  const RegistryPort port("USB\\VID_12D1&PID_1443\\9&31AA0002&0&4", "COM22");
  PortMonitor monitor;
  ASSERT_TRUE(monitor.Ok()) << monitor.Error();
  EXPECT_EQ(monitor.WaitForPort(kSeveralLooksMs, stops.Token()), PortMonitor::Wait::TimedOut);
  EXPECT_TRUE(monitor.TakeRemoved().empty());
}

TEST(PortMonitor, APortTakenAwayIsNamedOnceAndEndsNoWait) {
  const StopSignals stops;
  auto port = std::make_unique<RegistryPort>("USB\\VID_12D1&PID_1443\\9&31AA0003&0&4", "COM23");
  PortMonitor monitor;
  ASSERT_TRUE(monitor.Ok()) << monitor.Error();
  port.reset();
  EXPECT_EQ(AwaitRemoved(monitor, stops), std::vector<std::string>{"COM23"});
  EXPECT_EQ(monitor.DeviceBehind("COM23"), "");
  EXPECT_EQ(monitor.WaitForPort(kSeveralLooksMs, stops.Token()), PortMonitor::Wait::TimedOut);
  EXPECT_TRUE(monitor.TakeRemoved().empty());
}

// Windows gives the modem plugged back the instance id it had: the token must differ all the
// same, or the watch would take the port for the one it has loaded already.
TEST(PortMonitor, TheDeviceBehindAPortIsNewWhenTheSameModemComesBack) {
  const StopSignals stops;
  const std::string instance = "USB\\VID_12D1&PID_1443\\9&31AA0004&0&4";
  auto port = std::make_unique<RegistryPort>(instance, "COM24");
  PortMonitor monitor;
  ASSERT_TRUE(monitor.Ok()) << monitor.Error();
  const std::string first = monitor.DeviceBehind("COM24");
  ASSERT_NE(first, "");
  ASSERT_NE(first, "-");
  EXPECT_EQ(monitor.WaitForPort(kSeveralLooksMs, stops.Token()), PortMonitor::Wait::TimedOut);
  EXPECT_EQ(monitor.DeviceBehind("COM24"), first) << "the same device, still there";

  port.reset();
  ASSERT_EQ(AwaitRemoved(monitor, stops), std::vector<std::string>{"COM24"});
  port = std::make_unique<RegistryPort>(instance, "COM24");
  EXPECT_EQ(monitor.WaitForPort(kSurelyMs, stops.Token()), PortMonitor::Wait::Changed);
  const std::string second = monitor.DeviceBehind("COM24");
  EXPECT_NE(second, "");
  EXPECT_NE(second, first);
}

TEST(PortMonitor, AnotherDeviceUnderTheSameNameIsAChange) {
  const StopSignals stops;
  auto port = std::make_unique<RegistryPort>("USB\\VID_12D1&PID_1443\\9&31AA0005&0&4", "COM25");
  PortMonitor monitor;
  ASSERT_TRUE(monitor.Ok()) << monitor.Error();
  const std::string before = monitor.DeviceBehind("COM25");
  port.reset();
  port = std::make_unique<RegistryPort>("USB\\VID_12D1&PID_1C05\\9&31AA0006&0&4", "COM25", kLoaderIds);
  EXPECT_EQ(monitor.WaitForPort(kSurelyMs, stops.Token()), PortMonitor::Wait::Changed);
  EXPECT_NE(monitor.DeviceBehind("COM25"), before);
}

TEST(PortMonitor, NoPortOfThatNameIsNoDevice) {
  PortMonitor monitor;
  EXPECT_EQ(monitor.DeviceBehind("COM99"), "");
}

TEST(PortMonitor, AWakeFromAnotherThreadEndsTheWait) {
  const StopSignals stops;
  PortMonitor monitor;
  ASSERT_TRUE(monitor.Ok()) << monitor.Error();
  std::jthread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    monitor.Wake();
  });
  EXPECT_EQ(monitor.WaitForPort(std::nullopt, stops.Token()), PortMonitor::Wait::Woken);
}

TEST(PortMonitor, WakesBeforeTheWaitAreOne) {
  const StopSignals stops;
  PortMonitor monitor;
  ASSERT_TRUE(monitor.Ok()) << monitor.Error();
  monitor.Wake();
  monitor.Wake();
  EXPECT_EQ(monitor.WaitForPort(kSurelyMs, stops.Token()), PortMonitor::Wait::Woken);
  EXPECT_EQ(monitor.WaitForPort(kSeveralLooksMs, stops.Token()), PortMonitor::Wait::TimedOut);
}

TEST(PortMonitor, CtrlCEndsTheWaitAsStopped) {
  const StopSignals stops;
  PortMonitor monitor;
  ASSERT_TRUE(monitor.Ok()) << monitor.Error();
  const auto ctrlC = CtrlCSoon();
  EXPECT_EQ(monitor.WaitForPort(std::nullopt, stops.Token()), PortMonitor::Wait::Stopped);
  EXPECT_EQ(stops.Signal(), 2);
}

TEST(PortMonitor, AStopOutranksAWake) {
  const StopSignals stops;
  PortMonitor monitor;
  monitor.Wake();
  ConsoleStops::Handle(CTRL_C_EVENT);
  EXPECT_EQ(monitor.WaitForPort(kSurelyMs, stops.Token()), PortMonitor::Wait::Stopped);
}

}  // namespace
}  // namespace vintrel
