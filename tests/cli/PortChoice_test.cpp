#include "cli/PortChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vintrel::cli {
namespace {

using Entries = std::vector<std::string>;

DetectedPort Port(const std::string& name, const std::string& description, bool bootMode) {
  DetectedPort port;
  port.Port = name;
  port.Description = description;
  port.DevicePath = "/dev/" + name;
  port.BootMode = bootMode;
  return port;
}

const DetectedPort kNormalModem = Port("ttyACM0", "HUAWEI Mobile Modem", false);
const DetectedPort kUart = Port("ttyS0", "serial", false);
const DetectedPort kBoot1 = Port("ttyUSB1", "Balong USB boot", true);
const DetectedPort kBoot2 = Port("ttyUSB2", "Balong USB boot", true);
// Says it is in boot mode, but its hardware ids do not.
const DetectedPort kPosing = Port("ttyUSB3", "Fake [BOOT_3G]", false);

Detection Found(std::vector<DetectedPort> ports, int preselected) { return {std::move(ports), preselected, {}}; }

struct ChoiceCase {
  const char* name;
  Detection found;
  std::string port;  // --port
  bool all;          // --all
  Entries entries;
  const char* says;  // in Why when nothing is chosen
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class PortChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PortChoiceTest, LoadsOnlyBootPortsUnlessOneIsNamed) {
  const auto& c = GetParam();
  const PortChoice choice = ChoosePorts(c.found, c.port, c.all);
  Entries chosen;
  for (const auto& port : choice.Ports) chosen.push_back(EntryText(port));
  EXPECT_EQ(chosen, c.entries);
  if (c.entries.empty()) {
    EXPECT_NE(choice.Why.find(c.says), std::string::npos) << choice.Why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortChoiceTest,
    ::testing::Values(
        // The window would preselect the modem; it is not loaded unasked.
        ChoiceCase{"NormalModemAloneIsNotLoaded",
                   Found({kNormalModem, kUart}, 0),
                   "",
                   false,
                   {},
                   "no port in boot mode (USB 12D1:1443) among the serial ports found (ttyACM0, ttyS0); "
                   "a port that is not in boot mode is loaded only when named with --port (--port ttyACM0)"},
        ChoiceCase{"NormalModemAloneIsNotLoadedByAll", Found({kNormalModem}, 0), "", true, {}, "--port ttyACM0"},
        ChoiceCase{"NormalModemNamedIsLoaded",
                   Found({kNormalModem, kBoot1}, 0),
                   "ttyACM0",
                   false,
                   {EntryText(kNormalModem)},
                   ""},
        ChoiceCase{"NamedByItsDevicePath", Found({kBoot1, kBoot2}, 0), "/dev/ttyUSB2", false, {EntryText(kBoot2)}, ""},
        ChoiceCase{"BootPortAfterThePreselectedModem",
                   Found({kNormalModem, kUart, kBoot1}, 0),
                   "",
                   false,
                   {EntryText(kBoot1)},
                   ""},
        ChoiceCase{"FirstBootPortOnly", Found({kBoot1, kBoot2}, 0), "", false, {EntryText(kBoot1)}, ""},
        ChoiceCase{"AllBootPortsAndNothingElse",
                   Found({kNormalModem, kBoot1, kUart, kBoot2}, 0),
                   "",
                   true,
                   {EntryText(kBoot1), EntryText(kBoot2)},
                   ""},
        ChoiceCase{"ATagInTheDescriptionIsNotBootMode", Found({kPosing}, 0), "", false, {}, "--port ttyUSB3"},
        ChoiceCase{"NoPreselectionNamesTheFirstPort", Found({kUart}, -1), "", false, {}, "--port ttyS0"},
        ChoiceCase{"NothingFound", Found({}, -1), "", false, {}, "no serial port found"},
        ChoiceCase{"UnknownName",
                   Found({kBoot1, kUart}, 0),
                   "ttyUSB7",
                   false,
                   {},
                   "no port ttyUSB7 among the serial ports found (ttyUSB1, ttyS0)"},
        ChoiceCase{"APrefixOfANameIsNotThePort", Found({kBoot1}, 0), "ttyUSB", false, {}, "no port ttyUSB "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel::cli
