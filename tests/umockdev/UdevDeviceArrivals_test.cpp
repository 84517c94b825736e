// The watch of the modem's place on the bus, through the real libudev monitor: the emulated
// machine announces devices as the kernel and udev would. The system's news of a device can
// come seconds late (udev runs its rules first): by then the place may hold another device, and
// a device that was there all along may only now be announced.
#include "linux/UdevDeviceArrivals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "SystemServices.h"
#include "Testbed.h"

namespace vintrel {
namespace {

constexpr const char* kModemDevice = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
constexpr const char* kModemPort = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0";
constexpr const char* kOtherDevice = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";

// What the watch's thread told.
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
  // Waits for `count` pieces of news; a bound that only a broken watch reaches.
  bool AwaitCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return news.size() >= count; });
  }
  std::size_t Count() {
    const std::lock_guard lock(mutex);
    return news.size();
  }
};

class UdevArrivals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::Testbed::Active()) << "run this program under umockdev-wrapper";
    ASSERT_EQ(testbed.Load(test::RecordDir() + "/BootModem.umockdev"), "");
    ASSERT_EQ(testbed.Load(test::RecordDir() + "/OtherPorts.umockdev"), "");
  }
  // A USB device at 1-1 whose files say 12d1:1443 (what is there now) and whose event says
  // what it was when it came.
  std::string AddDeviceAt11(const std::string& product, const std::string& devnum) {
    return testbed.AddDevice(
        "usb", "1-1", "", {{"idVendor", "12d1"}, {"idProduct", "1443"}, {"busnum", "1"}, {"devnum", devnum}},
        {{"DEVTYPE", "usb_device"}, {"PRODUCT", "12d1/" + product + "/100"}, {"BUSNUM", "001"}, {"DEVNUM", devnum}});
  }
  test::Testbed testbed;
  Heard heard;
};

// Each arrival comes with the ports of its device after it, the port's own news waited for.
TEST_F(UdevArrivals, TellsWhatAppearsAtThePlaceUnderItsIdsThenItsPorts) {
  // The system's own arrivals, as both front ends take them.
  const auto arrivals = MakeSystemDeviceArrivals();
  ASSERT_TRUE(arrivals->Watch("1-2", heard.Call()));

  // Another place says nothing; the modem's place tells of the boot ROM, then of the loader.
  testbed.AnnounceAdded(kOtherDevice);
  testbed.AnnounceAdded(kModemDevice);
  testbed.AnnounceAdded(kModemPort);
  ASSERT_TRUE(heard.AwaitCount(2));
  testbed.SetAttribute(kModemDevice, "idProduct", "1c05");
  testbed.AnnounceAdded(kModemDevice);
  ASSERT_TRUE(heard.AwaitCount(4));
  arrivals->Stop();

  ASSERT_EQ(heard.Count(), 4u);
  EXPECT_EQ(heard.news[0].What, PlaceNews::Kind::Arrived);
  EXPECT_EQ(heard.news[0].Ids.VendorId, 0x12D1);
  EXPECT_EQ(heard.news[0].Ids.ProductId, 0x1443);
  EXPECT_EQ(heard.news[1].What, PlaceNews::Kind::Ports);
  EXPECT_EQ(heard.news[1].Ports, std::vector<std::string>{"ttyUSB0"});
  EXPECT_EQ(heard.news[2].What, PlaceNews::Kind::Arrived);
  EXPECT_EQ(heard.news[2].Ids.VendorId, 0x12D1);
  EXPECT_EQ(heard.news[2].Ids.ProductId, 0x1C05);
  EXPECT_EQ(heard.news[3].What, PlaceNews::Kind::Ports);
}

TEST_F(UdevArrivals, AnArrivalHasTheIdsItCameWithNotThoseOfWhatIsThereWhenTheNewsIsRead) {
  UdevDeviceArrivals arrivals;
  ASSERT_TRUE(arrivals.Watch("1-1", heard.Call()));
  testbed.AnnounceAdded(AddDeviceAt11("1c05", "003"));
  ASSERT_TRUE(heard.AwaitCount(1));
  arrivals.Stop();
  EXPECT_EQ(heard.news[0].What, PlaceNews::Kind::Arrived);
  EXPECT_EQ(heard.news[0].Ids.VendorId, 0x12D1);
  EXPECT_EQ(heard.news[0].Ids.ProductId, 0x1C05);
}

TEST_F(UdevArrivals, NothingIsToldAfterStop) {
  UdevDeviceArrivals arrivals;
  ASSERT_TRUE(arrivals.Watch("1-2", heard.Call()));
  arrivals.Stop();
  testbed.AnnounceAdded(kModemDevice);
  // A second watch at the same place hears the event, so the first one had its chance.
  Heard second;
  UdevDeviceArrivals later;
  ASSERT_TRUE(later.Watch("1-2", second.Call()));
  testbed.AnnounceAdded(kModemDevice);
  ASSERT_TRUE(second.AwaitCount(1));
  EXPECT_EQ(heard.Count(), 0u);
}

// udev can announce the loaded modem itself seconds late, after the watch began: that is no
// return. What comes next at the place, under a new bus address, is, with the ids it came with.
TEST_F(UdevArrivals, LateNewsOfTheLoadedDeviceIsNoReturn) {
  const std::string modem = AddDeviceAt11("1443", "002");
  UdevDeviceArrivals arrivals;
  ASSERT_TRUE(arrivals.Watch("1-1", heard.Call()));
  testbed.AnnounceAdded(modem);
  EXPECT_FALSE(heard.AwaitCount(1, std::chrono::milliseconds(300)));

  testbed.SetProperty(modem, "DEVNUM", "003");
  testbed.SetProperty(modem, "PRODUCT", "12d1/1c05/100");
  testbed.AnnounceAdded(modem);
  ASSERT_TRUE(heard.AwaitCount(1));
  arrivals.Stop();
  EXPECT_EQ(heard.news[0].What, PlaceNews::Kind::Arrived);
  EXPECT_EQ(heard.news[0].Ids.ProductId, 0x1C05);
}

TEST_F(UdevArrivals, AWatchWithoutAPlaceIsRefused) {
  UdevDeviceArrivals arrivals;
  EXPECT_FALSE(arrivals.Watch("", heard.Call()));
  arrivals.Stop();  // nothing to stop
}

}  // namespace
}  // namespace vintrel
