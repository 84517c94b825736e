#include "linux/UdevDeviceSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Testbed.h"
#include "link/DeviceDetection.h"
#include "link/DeviceValueText.h"
#include "link/HardwareIds.h"
#include "support/FakeControls.h"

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

std::vector<SeenDevice> Seen(const std::vector<PresentDevice>& devices) {
  std::vector<SeenDevice> seen;
  for (const auto& d : devices) {
    EXPECT_TRUE(d.keyOpened);
    EXPECT_EQ(d.portName.type, RegistryType::String);
    EXPECT_EQ(d.hardwareIds.type, RegistryType::MultiString);
    EXPECT_TRUE(UsableData(d.hardwareIds));
    seen.push_back({TextUpToNul(d.portName.data), TextUpToNul(d.description.data), SplitHardwareIds(d.hardwareIds.data)});
  }
  return seen;
}

const SeenDevice kBootModem{"ttyUSB0", "Balong USB boot", {"USB\\VID_12D1&PID_1443&REV_0000", "USB\\VID_12D1&PID_1443"}};
const SeenDevice kGnss{"ttyACM0", "u-blox GNSS receiver", {"USB\\VID_1546&PID_01A8&REV_0201&MI_00", "USB\\VID_1546&PID_01A8&MI_00"}};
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
  test::FakeControls controls;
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

  DetectPorts(controls, source);

  EXPECT_EQ(controls.ports, Lines{"ttyUSB0 - Balong USB boot [BOOT_3G]"});
  EXPECT_EQ(controls.selected, 0);
  EXPECT_EQ(controls.log, (Lines{"Поиск устройств:\r\n", "ttyUSB0 - Balong USB boot [BOOT_3G]",
                                 "        USB\\VID_12D1&PID_1443&REV_0000", "        USB\\VID_12D1&PID_1443", ""}));
  // The link opens "/dev/" and the entry's first word.
  const int fd = ::open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST_F(UdevSource, DetectOnAFullMachineTwiceGivesTheSameList) {
  Load("BootModem.umockdev");
  Load("OtherPorts.umockdev");

  DetectPorts(controls, source);
  const auto first = controls.ports;
  DetectPorts(controls, source);

  EXPECT_EQ(controls.ports, first);
  EXPECT_EQ(controls.ports,
            (Lines{"ttyACM0 - u-blox GNSS receiver", "ttyS0 - serial", "ttyS2 - serial8250", "ttyS10 - serial8250",
                   "ttyUSB0 - Balong USB boot [BOOT_3G]", "ttyUSB1 - FT232R USB UART"}));
  EXPECT_EQ(controls.selected, 4);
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

  DetectPorts(controls, source);
  EXPECT_EQ(controls.ports, (Lines{"ttyS0 - serial", "ttyS2 - serial8250", "ttyS4 - Cannon Lake PCH Active "
                                                                            "Management Technology - SOL"}));
}

TEST_F(UdevSource, BootModemWithoutPortIsReported) {
  Load("PortlessBootModem.umockdev");
  Load("OtherPorts.umockdev");

  const auto portless = source.PortlessDevices();
  ASSERT_EQ(portless.size(), 1u);
  EXPECT_EQ(SplitHardwareIds(portless[0].data), (Lines{"USB\\VID_12D1&PID_1443&REV_0000", "USB\\VID_12D1&PID_1443"}));

  DetectPorts(controls, source);

  EXPECT_EQ(controls.selected, -1);
  const Lines tail(controls.log.end() - 8, controls.log.end());
  EXPECT_EQ(tail[0], "Найден модем в режиме загрузки, но последовательного порта у него нет:");
  EXPECT_EQ(tail[1], "        USB\\VID_12D1&PID_1443&REV_0000");
  EXPECT_EQ(tail[2], "        USB\\VID_12D1&PID_1443");
  EXPECT_EQ(tail[5], "    echo 12d1 1443 ff > /sys/bus/usb-serial/drivers/option1/new_id");
  // The rule that the package installs, by the name it has there.
  EXPECT_NE(tail[6].find("60-vintrel.rules"), std::string::npos) << tail[6];
  EXPECT_EQ(tail[7], "");
}

}  // namespace
}  // namespace vintrel
