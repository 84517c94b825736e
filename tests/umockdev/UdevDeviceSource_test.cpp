#include "linux/UdevDeviceSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Testbed.h"
#include "detect/DeviceDetection.h"

namespace vintrel {
namespace {

using Lines = std::vector<std::string>;

// A device as the detection will read it.
struct SeenDevice {
  std::string portName;
  std::string description;
  Lines hardwareIds;
  bool operator==(const SeenDevice&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SeenDevice& d) {
  out << d.portName << " | " << d.description << " |";
  for (const auto& id : d.hardwareIds) out << ' ' << id;
  return out;
}

std::vector<SeenDevice> Seen(const std::vector<DetectedPort>& devices) {
  std::vector<SeenDevice> seen;
  for (const auto& d : devices) {
    // The node udev names is the one a load opens.
    EXPECT_EQ(d.DevicePath, "/dev/" + d.Port);
    seen.push_back({d.Port, d.Description, d.HardwareIds});
  }
  return seen;
}

// The list as the window shows it.
Lines Entries(const Detection& found) {
  Lines entries;
  for (const auto& port : found.Ports) entries.push_back(EntryText(port));
  return entries;
}

const SeenDevice kBootModem{
    "ttyUSB0", "Balong USB boot", {"USB\\VID_12D1&PID_1443&REV_0000", "USB\\VID_12D1&PID_1443"}};
const SeenDevice kGnss{
    "ttyACM0", "u-blox GNSS receiver", {"USB\\VID_1546&PID_01A8&REV_0201&MI_00", "USB\\VID_1546&PID_01A8&MI_00"}};
const SeenDevice kAcpiUart{"ttyS0", "serial", {"ACPI\\PNP0501", "*PNP0501"}};
const SeenDevice kUart2{"ttyS2", "serial8250", {"platform:serial8250"}};
const SeenDevice kUart10{"ttyS10", "serial8250", {"platform:serial8250"}};
const SeenDevice kFtdi{"ttyUSB1", "FT232R USB UART", {"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"}};

class UdevSource : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::Testbed::Active()) << "run this program under umockdev-wrapper"; }
  void Load(const char* record) { ASSERT_EQ(testbed.Load(test::RecordDir() + "/" + record), ""); }

  test::Testbed testbed;
  UdevDeviceSource source;
};

TEST_F(UdevSource, EmptyMachineHasEmptyClasses) {
  const auto modems = source.PresentDevices(DeviceClass::Modem);
  const auto ports = source.PresentDevices(DeviceClass::Ports);
  ASSERT_TRUE(modems && ports);
  EXPECT_TRUE(modems->empty());
  EXPECT_TRUE(ports->empty());
  EXPECT_TRUE(source.PortlessDevices().empty());
}

TEST_F(UdevSource, ModemClassHoldsTheCdcAcmPortOnly) {
  Load("BootModem.umockdev");
  Load("OtherPorts.umockdev");
  const auto modems = source.PresentDevices(DeviceClass::Modem);
  ASSERT_TRUE(modems);
  EXPECT_EQ(Seen(*modems), std::vector<SeenDevice>{kGnss});
}

// No virtual console, no ptmx, no empty UART slot (ttyS1); ttyS10 after ttyS2.
TEST_F(UdevSource, PortsClassHoldsEveryOtherHardwarePortInNameOrder) {
  Load("BootModem.umockdev");
  Load("OtherPorts.umockdev");
  const auto ports = source.PresentDevices(DeviceClass::Ports);
  ASSERT_TRUE(ports);
  EXPECT_EQ(Seen(*ports), (std::vector<SeenDevice>{kAcpiUart, kUart2, kUart10, kBootModem, kFtdi}));
  EXPECT_TRUE(source.PortlessDevices().empty());
}

TEST_F(UdevSource, DetectListsLogsAndPreselectsTheBootModem) {
  Load("BootModem.umockdev");

  const Detection found = DetectPorts(source);

  EXPECT_EQ(Entries(found), Lines{"ttyUSB0 - Balong USB boot [BOOT_3G]"});
  EXPECT_EQ(found.Preselected, 0);
  EXPECT_EQ(found.Log, (Lines{"Поиск устройств:\r\n", "ttyUSB0 - Balong USB boot [BOOT_3G]",
                              "        USB\\VID_12D1&PID_1443&REV_0000", "        USB\\VID_12D1&PID_1443", ""}));
  // The record's own USB data, and a device path that opens.
  const DetectedPort& boot = found.Ports.at(0);
  EXPECT_EQ(boot.VendorId, 0x12D1);
  EXPECT_EQ(boot.ProductId, 0x1443);
  EXPECT_FALSE(boot.UsbLocation.empty());
  EXPECT_EQ(boot.DevicePath, "/dev/ttyUSB0");
  const int fd = ::open(boot.DevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST_F(UdevSource, DetectOnAFullMachineTwiceGivesTheSameList) {
  Load("BootModem.umockdev");
  Load("OtherPorts.umockdev");

  const auto first = Entries(DetectPorts(source));
  const Detection again = DetectPorts(source);

  EXPECT_EQ(Entries(again), first);
  EXPECT_EQ(Entries(again),
            (Lines{"ttyACM0 - u-blox GNSS receiver", "ttyS0 - serial", "ttyS2 - serial8250", "ttyS10 - serial8250",
                   "ttyUSB0 - Balong USB boot [BOOT_3G]", "ttyUSB1 - FT232R USB UART"}));
  EXPECT_EQ(again.Preselected, 4);
}

// Linux 6.5 and later put the serial core's "port" and "ctrl" devices between a UART's tty and
// its hardware; the ports read as they did before: by the hardware, never as "port".
TEST_F(UdevSource, UartsBelowTheSerialCoresOwnDevicesAreDescribedByTheirHardware) {
  Load("SerialBasePorts.umockdev");
  const auto ports = source.PresentDevices(DeviceClass::Ports);
  ASSERT_TRUE(ports);
  const SeenDevice amtSerial{"ttyS4",
                             "Cannon Lake PCH Active Management Technology - SOL",
                             {"pci:v00008086d0000A363sv00001028sd0000085Cbc07sc00i02"}};
  EXPECT_EQ(Seen(*ports), (std::vector<SeenDevice>{kAcpiUart, kUart2, amtSerial}));

  EXPECT_EQ(Entries(DetectPorts(source)), (Lines{"ttyS0 - serial", "ttyS2 - serial8250",
                                                 "ttyS4 - Cannon Lake PCH Active "
                                                 "Management Technology - SOL"}));
}

TEST_F(UdevSource, BootModemWithoutPortIsReported) {
  Load("PortlessBootModem.umockdev");
  Load("OtherPorts.umockdev");

  const auto portless = source.PortlessDevices();
  ASSERT_EQ(portless.size(), 1u);
  EXPECT_EQ(portless[0].HardwareIds, (Lines{"USB\\VID_12D1&PID_1443&REV_0000", "USB\\VID_12D1&PID_1443"}));

  const Detection found = DetectPorts(source);

  EXPECT_EQ(found.Preselected, -1);
  const Lines tail(found.Log.end() - 8, found.Log.end());
  EXPECT_EQ(tail[0], "Найден модем в режиме загрузки, но последовательного порта у него нет:");
  EXPECT_EQ(tail[1], "        USB\\VID_12D1&PID_1443&REV_0000");
  EXPECT_EQ(tail[2], "        USB\\VID_12D1&PID_1443");
  EXPECT_EQ(tail[5], "    echo 12d1 1443 ff > /sys/bus/usb-serial/drivers/option1/new_id");
  // The rule that the package installs, by the name it has there.
  EXPECT_NE(tail[6].find("60-vintrel.rules"), std::string::npos) << tail[6];
  EXPECT_TRUE(tail[6].ends_with(" Затем снова нажмите \"1. Detect\".")) << tail[6];
  EXPECT_EQ(tail[7], "");
  // vintrel-cli's list names its own command instead of the window's button.
  const Detection listed = DetectPorts(source, kLookAgainOnCommandLine);
  EXPECT_TRUE(listed.Log.end()[-2].ends_with(" Затем снова запустите vintrel-cli list.")) << listed.Log.end()[-2];
}

}  // namespace
}  // namespace vintrel
