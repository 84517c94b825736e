/*
 * Exercises SerialLink::Open and the link's life on a fake port and fake controls. Open logs one
 * attempt line, takes the port name as the entry's text before its first blank, opens /dev/ plus
 * that name, then configures the line. On any failure it reports one message, leaves the port
 * closed and returns no link. A returned link owns the open port, closes it exactly once, and
 * gives each write and drain a deadline sized to the packet.
 */
#include "link/SerialLink.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/FakeControls.h"
#include "support/FakeSerialPort.h"

namespace vintrel {
namespace {

using test::FakeControls;
using test::FakeSerialPort;

enum class PortScript { Works, OpenFails, ConfigureFails };

struct OpenCase {
  const char* name;
  std::string entry;
  PortScript script;
  std::string logged;               // the one log entry
  std::vector<std::string> opened;  // device paths the port was asked to open
  std::string message;              // "" when none
  bool linked;
};

// An entry as a port list shows it: the name, a blank, then the description and the boot tag.
const std::string kEntry = "ttyUSB0 - HUAWEI Mobile Connect - 3G Modem [BOOT_3G]";

class OpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTest, LogsOpensAndReports) {
  const auto& c = GetParam();
  FakeControls controls;
  FakeSerialPort port;
  // The failure strings are only what the fake port reports; the expected messages hold the entry
  // alone, never this error text.
  if (c.script == PortScript::OpenFails) port.openFailure = "Device or resource busy";
  if (c.script == PortScript::ConfigureFails) port.configureFailure = "Input/output error";

  auto link = SerialLink::Open(port, controls, c.entry);

  // The log line is written before any check of the name, so even rejected names log the /dev/
  // path built from them.
  EXPECT_EQ(controls.log, std::vector<std::string>{c.logged});
  EXPECT_EQ(port.openedPaths, c.opened);
  EXPECT_EQ(controls.messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
  EXPECT_EQ(link.has_value(), c.linked);
  // Nothing is left open on a failure.
  EXPECT_EQ(port.IsOpen(), c.linked);
}

// The name is cut at the first blank: ttyUSB0 alone has none and gives an empty name, while " -
// Modem" cuts at once to an empty name; both get the open-failure message and nothing is opened.
INSTANTIATE_TEST_SUITE_P(
    Entries, OpenTest,
    ::testing::Values(
        OpenCase{"Opens", kEntry, PortScript::Works, "Пытаемся открыть устройство /dev/ttyUSB0 ...",
                 {"/dev/ttyUSB0"}, "", true},
        OpenCase{"TwoDigitName", "ttyACM12 - Modem", PortScript::Works,
                 "Пытаемся открыть устройство /dev/ttyACM12 ...", {"/dev/ttyACM12"}, "", true},
        OpenCase{"OpenRefused", kEntry, PortScript::OpenFails, "Пытаемся открыть устройство /dev/ttyUSB0 ...",
                 {"/dev/ttyUSB0"}, "Ошибка открытия " + kEntry, false},
        OpenCase{"ConfigureRefused", kEntry, PortScript::ConfigureFails,
                 "Пытаемся открыть устройство /dev/ttyUSB0 ...", {"/dev/ttyUSB0"}, "Ошибка инициализации " + kEntry,
                 false},
        // Nothing selected: no name, nothing opened.
        OpenCase{"EmptyEntry", "", PortScript::Works, "Пытаемся открыть устройство /dev/ ...", {},
                 "Ошибка открытия ", false},
        // A name without the blank that every port entry has is no name.
        OpenCase{"NoBlank", "ttyUSB0", PortScript::Works, "Пытаемся открыть устройство /dev/ ...", {},
                 "Ошибка открытия ttyUSB0", false},
        OpenCase{"LeadingBlank", " - Modem", PortScript::Works, "Пытаемся открыть устройство /dev/ ...", {},
                 "Ошибка открытия  - Modem", false},
        // Names that would reach outside the device folder are never opened.
        OpenCase{"ParentPath", "../x - Modem", PortScript::Works, "Пытаемся открыть устройство /dev/../x ...", {},
                 "Ошибка открытия ../x - Modem", false},
        OpenCase{"SubPath", "a/b - Modem", PortScript::Works, "Пытаемся открыть устройство /dev/a/b ...", {},
                 "Ошибка открытия a/b - Modem", false},
        OpenCase{"Dot", ". - Modem", PortScript::Works, "Пытаемся открыть устройство /dev/. ...", {},
                 "Ошибка открытия . - Modem", false},
        OpenCase{"DotDot", ".. - Modem", PortScript::Works, "Пытаемся открыть устройство /dev/.. ...", {},
                 "Ошибка открытия .. - Modem", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialLink, AsksForTheBootLine) {
  FakeControls controls;
  FakeSerialPort port;
  auto link = SerialLink::Open(port, controls, kEntry);
  ASSERT_TRUE(link);
  ASSERT_TRUE(port.configured);
  EXPECT_EQ(port.configured->BaudRate, 115200u);
  EXPECT_EQ(port.configured->DataBits, 8);
  EXPECT_EQ(port.configured->Parity, LineParity::None);
  EXPECT_EQ(port.configured->StopBits, 1);
  EXPECT_TRUE(port.configured->RaiseDtr);
  EXPECT_TRUE(port.configured->RaiseRts);
}

// The port was opened before configuring, so a configure failure has to close it once rather than
// leave it open.
TEST(SerialLink, ConfigureFailureClosesThePort) {
  FakeControls controls;
  FakeSerialPort port;
  port.configureFailure = "Invalid argument";
  EXPECT_FALSE(SerialLink::Open(port, controls, kEntry));
  EXPECT_EQ(port.closeCalls, 1);
}

TEST(SerialLink, ClosesOnceWhenItGoes) {
  FakeControls controls;
  FakeSerialPort port;
  {
    auto link = SerialLink::Open(port, controls, kEntry);
    ASSERT_TRUE(link);
    // If the moved-from link also closed, closeCalls would be 2 and the port would close while
    // moved still holds it.
    auto moved = std::move(*link);  // only the new owner closes
    EXPECT_TRUE(port.IsOpen());
  }
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.closeCalls, 1);
}

TEST(SerialLink, ExplicitCloseIsNotRepeated) {
  FakeControls controls;
  FakeSerialPort port;
  {
    auto link = SerialLink::Open(port, controls, kEntry);
    ASSERT_TRUE(link);
    // After Close, Write fails instead of reaching the port, and the destructor does not close a
    // second time.
    link->Close();
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(link->Write(std::vector<std::uint8_t>{0xAA}), LinkStatus::Failed);
  }
  EXPECT_EQ(port.closeCalls, 1);
}

// Each packet gets the stall allowance plus its own time on the wire at 115200 baud.
TEST(SerialLink, DeadlinesGrowWithThePacket) {
  FakeControls controls;
  FakeSerialPort port;
  auto link = SerialLink::Open(port, controls, kEntry);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Write(std::vector<std::uint8_t>(14)), LinkStatus::Ok);
  EXPECT_EQ(link->Flush(), LinkStatus::Ok);
  EXPECT_EQ(link->Write(std::vector<std::uint8_t>(1029)), LinkStatus::Ok);
  EXPECT_EQ(link->Flush(), LinkStatus::Ok);
  EXPECT_EQ(port.writeTimeouts, (std::vector<std::uint32_t>{2002, 2090}));
  EXPECT_EQ(port.drainTimeouts, (std::vector<std::uint32_t>{2002, 2090}));
}

}  // namespace
}  // namespace vintrel
