// The watch of the modem's place on the bus through SetupAPI, as both front ends take it, under
// Wine: devices are written into and taken out of the prefix's registry, where Wine's SetupAPI
// finds them. Wine sends no device notifications for them, so these also show that the looks
// alone carry the watch.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/RegistryDevice.h"
#include "SystemServices.h"
#include "windows/DeviceLookThread.h"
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
  std::vector<PlaceNews> news;

  DeviceArrivals::Told Call() {
    return [this](const PlaceNews& told) {
      const std::lock_guard lock(mutex);
      news.push_back(told);
      changed.notify_all();
    };
  }
  bool AwaitCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return news.size() >= count; });
  }
  std::size_t Count() {
    const std::lock_guard lock(mutex);
    return news.size();
  }
};

// Long enough for several looks at the devices.
constexpr auto kSeveralScans = std::chrono::milliseconds(4 * DeviceLookThread::kLookIntervalMs);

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
  // It brings a port of its own; ports of a composite device's functions need the parents Wine
  // does not tell.
  const RegistryUsbDevice loader(kLoader, "USB\\VID_12D1&PID_1C05&REV_0102", kPlace, "COM34");
  ASSERT_TRUE(heard.AwaitCount(2));
  arrivals->Stop();
  ASSERT_EQ(heard.Count(), 2u);
  EXPECT_EQ(heard.news[0].What, PlaceNews::Kind::Arrived);
  EXPECT_EQ(heard.news[0].Ids.VendorId, 0x12D1);
  EXPECT_EQ(heard.news[0].Ids.ProductId, 0x1C05);
  EXPECT_EQ(heard.news[1].What, PlaceNews::Kind::Ports);
  EXPECT_EQ(heard.news[1].Ports, std::vector<std::string>{"COM34"});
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
  EXPECT_EQ(heard.news[0].What, PlaceNews::Kind::Arrived);
  EXPECT_EQ(heard.news[0].Ids.ProductId, 0x1443);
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
