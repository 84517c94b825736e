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

#include "SystemServices.h"
#include "windows/SetupApiDeviceArrivals.h"

namespace vintrel {
namespace {

constexpr const char* kEnum = "System\\CurrentControlSet\\Enum\\";
constexpr const char* kPlace = "Port_#0007.Hub_#0003";
constexpr const char* kBootRom = "USB\\VID_12D1&PID_1443\\7&71DE0001&0&7";
constexpr const char* kLoader = "USB\\VID_12D1&PID_1C05\\7&71DE0002&0&7";
constexpr const char* kElsewhere = "USB\\VID_0403&PID_6001\\7&71DE0003&0&1";

// A USB device of the registry, present while it exists.
class RegistryUsbDevice {
 public:
  RegistryUsbDevice(std::string instance, const std::string& hardwareId, const std::string& place)
      : instance_(std::move(instance)) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kEnum + instance_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (key == nullptr) return;
    const std::string ids = hardwareId + '\0' + '\0';
    const std::string portsClass = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
    RegSetValueExA(key, "ClassGUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(portsClass.c_str()),
                   static_cast<DWORD>(portsClass.size() + 1));
    RegSetValueExA(key, "HardwareID", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(ids.data()),
                   static_cast<DWORD>(ids.size()));
    RegSetValueExA(key, "LocationInformation", 0, REG_SZ, reinterpret_cast<const BYTE*>(place.c_str()),
                   static_cast<DWORD>(place.size() + 1));
    RegCloseKey(key);
  }
  ~RegistryUsbDevice() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kEnum + instance_).c_str()); }
  RegistryUsbDevice(const RegistryUsbDevice&) = delete;
  RegistryUsbDevice& operator=(const RegistryUsbDevice&) = delete;

 private:
  std::string instance_;
};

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
