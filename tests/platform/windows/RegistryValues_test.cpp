#include "windows/RegistryValues.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "support/RegistryDeviceSource.h"

namespace vintrel {
namespace {

struct SplitCase {
  const char* name;
  std::string buffer;  // the whole buffer
  std::size_t size;    // how much of it the value fills
  std::vector<std::string> ids;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c) { return out << c.name; }

class SplitHardwareIdsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHardwareIdsTest, TakesTheStringsInsideTheValueOnly) {
  const auto& c = GetParam();
  const std::vector<std::uint8_t> buffer(c.buffer.begin(), c.buffer.end());
  EXPECT_EQ(SplitHardwareIds(std::span(buffer).first(c.size)), c.ids);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(Data, SplitHardwareIdsTest,
                         ::testing::Values(SplitCase{"Empty", "", 0, {}}, SplitCase{"OnlyTheEndMark", "\0\0"s, 2, {}},
                                           SplitCase{"Two", "AB\0CD\0\0"s, 7, {"AB", "CD"}},
                                           SplitCase{"StopsAtFirstEmpty", "AB\0\0CD\0\0"s, 8, {"AB"}},
                                           SplitCase{"LastWithoutNul", "AB\0CD"s, 5, {"AB", "CD"}},
                                           // Bytes beyond the value, left over from an earlier read, stay unread.
                                           SplitCase{"StaleBytesBeyondTheValue", "AB\0CDEF\0\0"s, 4, {"AB", "C"}},
                                           SplitCase{
                                               "NoNulAnywhere", std::string(256, 'X'), 256, {std::string(256, 'X')}}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the Windows adapter makes of a device beyond its list entry: the path a load opens, and
// the USB ids read from the hardware ids.
struct DecodeCase {
  const char* name;
  RegistryDevice device;
  std::string devicePath;
  std::optional<std::uint16_t> vendor, product;
};

std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.name; }

class DecodeDeviceTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeDeviceTest, FillsPathAndUsbIds) {
  const auto& c = GetParam();
  const auto port = DecodeDevice(c.device);
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->DevicePath, c.devicePath);
  EXPECT_EQ(port->VendorId, c.vendor);
  EXPECT_EQ(port->ProductId, c.product);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DecodeDeviceTest,
    ::testing::Values(
        DecodeCase{"BootModem",
                   test::RegistryEntry("COM5", "Boot", {"USB\\VID_12D1&PID_1443&REV_0000", "USB\\VID_12D1&PID_1443"}),
                   "\\\\.\\COM5", 0x12D1, 0x1443},
        DecodeCase{"InterfaceOfAComposite", test::RegistryEntry("COM12", "UI", {"USB\\VID_12D1&PID_1506&MI_02"}),
                   "\\\\.\\COM12", 0x12D1, 0x1506},
        DecodeCase{"NotUsb", test::RegistryEntry("COM1", "Port", {"ACPI\\PNP0501", "*PNP0501"}), "\\\\.\\COM1",
                   std::nullopt, std::nullopt},
        // A vendor id in some other bus's id is not a USB id.
        DecodeCase{"VendorOfAnotherBus", test::RegistryEntry("COM2", "PCI", {"PCI\\VEN_8086&DEV_9D3D"}), "\\\\.\\COM2",
                   std::nullopt, std::nullopt},
        DecodeCase{"IdsCutShort", test::RegistryEntry("COM3", "Odd", {"USB\\VID_12D1&PID_14"}), "\\\\.\\COM3",
                   std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel
