// The typed port from the device source to the load: the entry text is made from the record,
// and the load gets the record's device path, never a name read back from the text.
#include "detect/DetectedPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/DeviceDetection.h"
#include "support/FakeDeviceSource.h"

namespace vintrel {
namespace {

using test::Device;
using test::ListedPort;

TEST(EntryText, NameDescriptionAndTheBootTag) {
  EXPECT_EQ(EntryText(ListedPort("ttyUSB0", "Balong USB boot", true)), "ttyUSB0 - Balong USB boot [BOOT_3G]");
  EXPECT_EQ(EntryText(ListedPort("ttyS0", "serial")), "ttyS0 - serial");
  EXPECT_EQ(EntryText(ListedPort("COM9", "", true)), "COM9 -  [BOOT_3G]");
}

struct RequestCase {
  const char* name;
  std::vector<DetectedPort> list;
  int selected;
  std::optional<RequestedPort> port;
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class LoadRequestForTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(LoadRequestForTest, TakesTheSelectedRecord) {
  const auto& c = GetParam();
  const LoadRequest request = LoadRequestFor(c.list, c.selected, "/tmp/usbloader.bin", true);
  EXPECT_EQ(request.LoaderPath, "/tmp/usbloader.bin");
  EXPECT_TRUE(request.LogPackets);
  ASSERT_EQ(request.Port.has_value(), c.port.has_value());
  if (!c.port) return;
  EXPECT_EQ(request.Port->Name, c.port->Name);
  EXPECT_EQ(request.Port->DevicePath, c.port->DevicePath);
  EXPECT_EQ(request.Port->Entry, c.port->Entry);
}

// A description that reads like another port changes nothing about the port that is opened.
const DetectedPort kPosing = ListedPort("ttyUSB1", "ttyUSB7 - fake", true);

INSTANTIATE_TEST_SUITE_P(
    Lists, LoadRequestForTest,
    ::testing::Values(RequestCase{"EmptyListNamesNoPort", {}, -1, std::nullopt},
                      RequestCase{"EmptyListIgnoresASelection", {}, 0, std::nullopt},
                      RequestCase{
                          "NothingSelectedNamesAnEmptyPort", {ListedPort("ttyS0", "serial")}, -1, RequestedPort{}},
                      RequestCase{"SelectionPastTheEnd", {ListedPort("ttyS0", "serial")}, 1, RequestedPort{}},
                      RequestCase{"Selected",
                                  {ListedPort("ttyS0", "serial"), ListedPort("ttyUSB0", "Balong USB boot", true)},
                                  1,
                                  RequestedPort{"ttyUSB0", "/dev/ttyUSB0", "ttyUSB0 - Balong USB boot [BOOT_3G]"}},
                      RequestCase{"DescriptionIsNeverParsed",
                                  {kPosing},
                                  0,
                                  RequestedPort{"ttyUSB1", "/dev/ttyUSB1", "ttyUSB1 - ttyUSB7 - fake [BOOT_3G]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A source other than Windows' passes its strings as they are: no registry size limit, and
// the record's own fields reach the list.
TEST(DetectPorts, KeepsTheSourcesFieldsAndLongStrings) {
  DetectedPort boot = Device("ttyUSB0", std::string(300, 'd'), {"USB\\VID_12D1&PID_1443", std::string(300, 'i')});
  boot.DevicePath = "/dev/serial/by-id/usb-boot";
  boot.UsbLocation = "1-1.2";
  boot.VendorId = 0x12D1;
  boot.ProductId = 0x1443;
  test::FakeDeviceSource source;
  source.ports = std::vector<DetectedPort>{boot};

  const Detection found = DetectPorts(source);

  ASSERT_EQ(found.Ports.size(), 1u);
  const DetectedPort& port = found.Ports[0];
  EXPECT_EQ(port.Description, std::string(300, 'd'));
  EXPECT_EQ(port.HardwareIds.back(), std::string(300, 'i'));
  EXPECT_TRUE(port.BootMode);
  EXPECT_EQ(port.DevicePath, "/dev/serial/by-id/usb-boot");
  EXPECT_EQ(port.UsbLocation, "1-1.2");
  EXPECT_EQ(port.VendorId, 0x12D1);
  EXPECT_EQ(port.ProductId, 0x1443);
  EXPECT_EQ(found.Preselected, 0);
  EXPECT_EQ(found.Log.at(1), "ttyUSB0 - " + std::string(300, 'd') + " [BOOT_3G]");
}

}  // namespace
}  // namespace vintrel
