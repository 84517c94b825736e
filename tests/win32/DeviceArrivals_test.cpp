// The window's watch of the modem's place on the bus through SetupAPI, under Wine: devices are
// written into and taken out of the prefix's registry, where Wine's SetupAPI finds them.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RegistryDevice.h"
#include "SystemServices.h"
#include "windows/SetupApiDeviceArrivals.h"

namespace vintrel {
namespace {

constexpr const char* kPlace = "Port_#0007.Hub_#0003";
constexpr const char* kBootRom = "USB\\VID_12D1&PID_1443\\7&71DE0001&0&7";
constexpr const char* kLoader = "USB\\VID_12D1&PID_1C05\\7&71DE0002&0&7";
constexpr const char* kElsewhere = "USB\\VID_0403&PID_6001\\7&71DE0003&0&1";

using RegistryUsbDevice = test::RegistryDevice;

struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<UsbArrivalIds> ids;

  DeviceArrivals::Arrived Call() {
    return [this](const UsbArrivalIds& arrived) {
      const std::lock_guard lock(mutex);
      ids.push_back(arrived);
      changed.notify_all();
    };
  }
  bool AwaitCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return ids.size() >= count; });
  }
  std::size_t Count() {
    const std::lock_guard lock(mutex);
    return ids.size();
  }
};

// Long enough for several looks at the devices.
constexpr auto kSeveralScans = std::chrono::milliseconds(4 * SetupApiDeviceArrivals::kScanIntervalMs);

TEST(SetupApiDeviceArrivals, TellsOfTheDeviceThatTakesTheBootRomsPlace) {
  Heard heard;
  auto bootRom = std::make_unique<RegistryUsbDevice>(kBootRom, "USB\\VID_12D1&PID_1443&REV_0000", kPlace);
  const auto arrivals = MakeSystemDeviceArrivals();
  ASSERT_TRUE(arrivals->Watch(kPlace, heard.Call()));
  // What was there when the watch began is no arrival; nor is a device at another place.
  const RegistryUsbDevice elsewhere(kElsewhere, "USB\\VID_0403&PID_6001&REV_0600", "Port_#0001.Hub_#0003");
  std::this_thread::sleep_for(kSeveralScans);
  EXPECT_EQ(heard.Count(), 0u);

  // The boot ROM leaves; the loader comes up at its place.
  bootRom.reset();
  std::this_thread::sleep_for(kSeveralScans);
  const RegistryUsbDevice loader(kLoader, "USB\\VID_12D1&PID_1C05&REV_0102", kPlace);
  ASSERT_TRUE(heard.AwaitCount(1));
  arrivals->Stop();
  ASSERT_EQ(heard.Count(), 1u);
  EXPECT_EQ(heard.ids[0].VendorId, 0x12D1);
  EXPECT_EQ(heard.ids[0].ProductId, 0x1C05);
}

TEST(SetupApiDeviceArrivals, TheBootRomBackAtItsPlaceIsAnArrival) {
  Heard heard;
  auto bootRom = std::make_unique<RegistryUsbDevice>(kBootRom, "USB\\VID_12D1&PID_1443&REV_0000", kPlace);
  SetupApiDeviceArrivals arrivals;
  ASSERT_TRUE(arrivals.Watch(kPlace, heard.Call()));
  bootRom.reset();
  std::this_thread::sleep_for(kSeveralScans);
  bootRom = std::make_unique<RegistryUsbDevice>(kBootRom, "USB\\VID_12D1&PID_1443&REV_0000", kPlace);
  ASSERT_TRUE(heard.AwaitCount(1));
  arrivals.Stop();
  EXPECT_EQ(heard.ids[0].ProductId, 0x1443);
}

TEST(SetupApiDeviceArrivals, NothingIsToldAfterStop) {
  Heard heard;
  SetupApiDeviceArrivals arrivals;
  ASSERT_TRUE(arrivals.Watch(kPlace, heard.Call()));
  arrivals.Stop();
  const RegistryUsbDevice loader(kLoader, "USB\\VID_12D1&PID_1C05&REV_0102", kPlace);
  std::this_thread::sleep_for(kSeveralScans);
  EXPECT_EQ(heard.Count(), 0u);
}

}  // namespace
}  // namespace vintrel
