// The return watch against emulated device events. The system's news of a device can come
// seconds late (udev runs its rules first): by then the place may hold another device, and a
// device that was there all along may only now be announced.
#include "UsbArrivals.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "StopSignals.h"
#include "Testbed.h"

namespace vintrel {
namespace {

using test::Testbed;

// A USB device at 1-1 whose files say 12d1:1443 (what is there now) and whose event says
// what it was when it came.
std::string AddModem(Testbed& bed, const std::string& product, const std::string& devnum) {
  return bed.AddDevice(
      "usb", "1-1", "", {{"idVendor", "12d1"}, {"idProduct", "1443"}, {"busnum", "1"}, {"devnum", devnum}},
      {{"DEVTYPE", "usb_device"}, {"PRODUCT", "12d1/" + product + "/100"}, {"BUSNUM", "001"}, {"DEVNUM", devnum}});
}

class UsbArrivalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testbed::Active()) GTEST_SKIP() << "needs umockdev-wrapper";
  }
  // First, before the testbed may start a thread: the stop signals go to the watcher alone.
  const StopSignals stops_;
  Testbed bed_;
};

TEST_F(UsbArrivalsTest, AnArrivalHasTheIdsItCameWithNotThoseOfWhatIsThereWhenTheNewsIsRead) {
  UsbArrivals arrivals;
  ASSERT_TRUE(arrivals.Ok()) << arrivals.Error();
  bed_.AnnounceAdded(AddModem(bed_, "1c05", "003"));
  const auto arrival = arrivals.WaitAt("1-1", 3000, stops_).Arrival;
  ASSERT_TRUE(arrival.has_value());
  EXPECT_EQ(arrival->VendorId, 0x12d1);
  EXPECT_EQ(arrival->ProductId, 0x1c05);
}

TEST_F(UsbArrivalsTest, LateNewsOfTheDevicePresentAtTheStartIsNoArrivalButTheNextDeviceIs) {
  const std::string path = AddModem(bed_, "1443", "002");
  UsbArrivals arrivals;
  ASSERT_TRUE(arrivals.Ok()) << arrivals.Error();
  bed_.AnnounceAdded(path);  // the device being loaded, announced late
  EXPECT_FALSE(arrivals.WaitAt("1-1", 300, stops_).Arrival.has_value());

  // It leaves and the started loader comes to the same place, with a new address.
  bed_.SetProperty(path, "DEVNUM", "003");
  bed_.SetProperty(path, "PRODUCT", "12d1/1c05/100");
  bed_.AnnounceAdded(path);
  const auto arrival = arrivals.WaitAt("1-1", 3000, stops_).Arrival;
  ASSERT_TRUE(arrival.has_value());
  EXPECT_EQ(arrival->ProductId, 0x1c05);
}

}  // namespace
}  // namespace vintrel
