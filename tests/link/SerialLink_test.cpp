/*
 * Checks how a serial link is opened for a load and what the user is told when that fails. Most
 * cases run a whole load of a loader with no blocks through LoadCommand against a FakeSerialPort,
 * then read the RecordingObserver's log, boxed messages and details. Other cases call
 * SerialLink::Open directly and inspect the returned opening, or the fake's record of opened
 * paths, line settings, closes and timeouts. Failures are scripted by setting failure texts and
 * kinds on the fake before the call. OpenForLoad trims the loader's own listing from the log, so
 * each case sees only the port's lines.
 */
#include "link/SerialLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/LoadCommand.h"
#include "engine/LoadRequest.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "support/RecordingObserver.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using test::FakeClock;
using test::FakeSerialPort;
using test::RecordingObserver;

// Which step of the fake an OpenTest row makes fail; Works leaves both open and configure to
// succeed.
enum class PortScript { Works, OpenFails, ConfigureFails };

// One row of OpenTest; name also becomes the gtest case name through the generator at the end of
// the instantiation.
struct OpenCase {
  const char* name;
  RequestedPort target;
  PortScript script;
  std::string logged;               // the one log entry
  std::vector<std::string> opened;  // device paths the port was asked to open
  std::string message;              // "" when none
  // True when the load is expected to reach Finished; false means PortFailed, and no other outcome
  // passes either way.
  bool linked;
};

// The list entry of the usual target; boxed failure messages end with it verbatim, so kOpenFailed
// and kInitFailed below change with it.
const std::string kEntry = "ttyUSB0 - HUAWEI Mobile Connect - 3G Modem [BOOT_3G]";

// A port as the list hands it over: its name, its node in the device folder, its entry.
RequestedPort Listed(const std::string& name, const std::string& entry) {
  // An empty name gives an empty path rather than "/dev/", the same as a RequestedPort{} with
  // nothing selected; e.g. "ttyACM12" becomes {"ttyACM12", "/dev/ttyACM12", entry}.
  return {name, name.empty() ? std::string() : "/dev/" + name, entry};
}

// The port most cases aim at; its entry is kEntry.
const RequestedPort kTarget = Listed("ttyUSB0", kEntry);

// A load of a loader with no blocks: it opens the port, says so, and closes it again. What the
// user reads of the port goes to the observer, the log after the listing included.
LoadOutcome OpenForLoad(SerialPort& port, const RequestedPort& target, RecordingObserver& observer) {
  // Static, so one file is written for the whole run and every call loads the same empty image;
  // the request keeps only its path.
  static const test::TempFile loader("empty.bin", test::MakeImage({}).bytes);
  LoadRequest request;
  request.Port = target;
  request.LoaderPath = loader.Path();
  // A fresh FakeClock for each load, so no clock state carries over between cases.
  FakeClock clock;
  // LoadCommand does the opening, reporting and closing; the tests then check IsOpen on the fake
  // to see that the port was closed again.
  const LoadOutcome outcome = LoadCommand(request, port, clock, observer);
  // The listing is the loader's; the port's lines follow the empty line that ends it.
  const auto after = std::find(observer.log.begin(), observer.log.end(), std::string());
  // When an empty line is found, the log is cut just after it; when none is there, the range runs
  // to the end and the whole log is removed. E.g. {listing..., "", attempt line} keeps only the
  // attempt line.
  observer.log.erase(observer.log.begin(), after == observer.log.end() ? after : after + 1);
  // Dropping the closing line on success leaves success and failure with the same single attempt
  // line, which OpenTest compares.
  if (outcome == LoadOutcome::Finished) observer.log.pop_back();  // "Загрузка окончена."
  return outcome;
}

// Parameterised over OpenCase; each row runs one whole load.
class OpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTest, LogsOpensAndReports) {
  const auto& c = GetParam();
  RecordingObserver observer;
  FakeSerialPort port;
  // The script turns into failure texts on the fake; with Works both stay unset, and the port
  // opens and configures.
  if (c.script == PortScript::OpenFails) port.openFailure = "Device or resource busy";
  if (c.script == PortScript::ConfigureFails) port.configureFailure = "Input/output error";

  const LoadOutcome outcome = OpenForLoad(port, c.target, observer);

  // Every row expects exactly one log line, the attempt line, even when the name is never opened.
  EXPECT_EQ(observer.log, std::vector<std::string>{c.logged});
  // The fake lists each path it was asked to open, in order; rejected names leave the list empty.
  EXPECT_EQ(port.openedPaths, c.opened);
  // An empty message in the row stands for no boxed message at all, not for one empty message.
  EXPECT_EQ(observer.messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
  // Together with the next check, the outcome must be Finished exactly when linked and PortFailed
  // exactly when not, so any third outcome fails one of them.
  EXPECT_EQ(outcome == LoadOutcome::Finished, c.linked);
  EXPECT_EQ(outcome == LoadOutcome::PortFailed, !c.linked);
  // Whether the load succeeded or not, the port is closed again afterwards.
  EXPECT_FALSE(port.IsOpen());
}

// What the link itself says of a port it could not use: the step and the system's reason.
TEST(SerialLinkOpen, NamesTheStepThatFailed) {
  {
    FakeSerialPort port;
    // A name that climbs out of the device folder is refused before the port is touched, so
    // nothing is opened.
    const LinkOpening opening = SerialLink::Open(port, "../x", "/dev/../x");
    EXPECT_FALSE(opening.Link);
    EXPECT_EQ(opening.Failure.Step, PortStep::UnusableName);
    EXPECT_TRUE(port.openedPaths.empty());
  }
  {
    FakeSerialPort port;
    port.openFailure = "open: Device or resource busy";
    // The kind and the system's text are both expected unchanged in the opening's failure.
    port.openFailureKind = PortFailure::Busy;
    const LinkOpening opening = SerialLink::Open(port, "ttyUSB0", "/dev/ttyUSB0");
    EXPECT_FALSE(opening.Link);
    EXPECT_EQ(opening.Failure.Step, PortStep::Open);
    EXPECT_EQ(opening.Failure.Result.Kind, PortFailure::Busy);
    EXPECT_EQ(opening.Failure.Result.Reason, "open: Device or resource busy");
    EXPECT_FALSE(port.IsOpen());
  }
  {
    FakeSerialPort port;
    // Configure fails after a successful open; the failure names that step, and the port is closed
    // again.
    port.configureFailure = "Input/output error";
    const LinkOpening opening = SerialLink::Open(port, "ttyUSB0", "/dev/ttyUSB0");
    EXPECT_FALSE(opening.Link);
    EXPECT_EQ(opening.Failure.Step, PortStep::Configure);
    EXPECT_EQ(opening.Failure.Result.Reason, "Input/output error");
    EXPECT_FALSE(port.IsOpen());
  }
}

// Each case is named after its row. Rejected names still log the attempt line, but nothing is
// opened, and the message is the open error followed by the entry; for RequestedPort{} the entry
// is empty, which leaves a trailing space.
INSTANTIATE_TEST_SUITE_P(Entries, OpenTest,
                         ::testing::Values(OpenCase{"Opens",
                                                    kTarget,
                                                    PortScript::Works,
                                                    "Пытаемся открыть устройство /dev/ttyUSB0 ...",
                                                    {"/dev/ttyUSB0"},
                                                    "",
                                                    true},
                                           OpenCase{"TwoDigitName",
                                                    Listed("ttyACM12", "ttyACM12 - Modem"),
                                                    PortScript::Works,
                                                    "Пытаемся открыть устройство /dev/ttyACM12 ...",
                                                    {"/dev/ttyACM12"},
                                                    "",
                                                    true},
                                           OpenCase{"OpenRefused",
                                                    kTarget,
                                                    PortScript::OpenFails,
                                                    "Пытаемся открыть устройство /dev/ttyUSB0 ...",
                                                    {"/dev/ttyUSB0"},
                                                    "Ошибка открытия " + kEntry,
                                                    false},
                                           OpenCase{"ConfigureRefused",
                                                    kTarget,
                                                    PortScript::ConfigureFails,
                                                    "Пытаемся открыть устройство /dev/ttyUSB0 ...",
                                                    {"/dev/ttyUSB0"},
                                                    "Ошибка инициализации " + kEntry,
                                                    false},
                                           // Nothing selected: no name, nothing opened.
                                           OpenCase{"NothingSelected",
                                                    RequestedPort{},
                                                    PortScript::Works,
                                                    "Пытаемся открыть устройство /dev/ ...",
                                                    {},
                                                    "Ошибка открытия ",
                                                    false},
                                           // A port without a name is no port.
                                           OpenCase{"NoName",
                                                    Listed("", " - Modem"),
                                                    PortScript::Works,
                                                    "Пытаемся открыть устройство /dev/ ...",
                                                    {},
                                                    "Ошибка открытия  - Modem",
                                                    false},
                                           // Names that would reach outside the device folder are never opened.
                                           OpenCase{"ParentPath",
                                                    Listed("../x", "../x - Modem"),
                                                    PortScript::Works,
                                                    "Пытаемся открыть устройство /dev/../x ...",
                                                    {},
                                                    "Ошибка открытия ../x - Modem",
                                                    false},
                                           OpenCase{"SubPath",
                                                    Listed("a/b", "a/b - Modem"),
                                                    PortScript::Works,
                                                    "Пытаемся открыть устройство /dev/a/b ...",
                                                    {},
                                                    "Ошибка открытия a/b - Modem",
                                                    false},
                                           OpenCase{"Dot",
                                                    Listed(".", ". - Modem"),
                                                    PortScript::Works,
                                                    "Пытаемся открыть устройство /dev/. ...",
                                                    {},
                                                    "Ошибка открытия . - Modem",
                                                    false},
                                           OpenCase{"DotDot",
                                                    Listed("..", ".. - Modem"),
                                                    PortScript::Works,
                                                    "Пытаемся открыть устройство /dev/.. ...",
                                                    {},
                                                    "Ошибка открытия .. - Modem",
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The platform knows its own remedies (groups, device rules, services); its advice follows the
// general one, which says how to try again, after the system's reason.
TEST(SerialLinkOpen, ThePortsOwnAdviceFollowsTheGeneralOne) {
  RecordingObserver observer;
  FakeSerialPort port;
  port.openFailure = "open: Device or resource busy";
  port.openFailureKind = PortFailure::Busy;
  // The platform's advice is appended as given, trailing newline included, after the general retry
  // line.
  port.openFailureAdvice = "Остановите службу, которая держит модем.\n";
  EXPECT_EQ(OpenForLoad(port, kTarget, observer), LoadOutcome::PortFailed);
  // Exactly one failure box, so exactly one details text.
  ASSERT_EQ(observer.messageDetails.size(), 1u);
  // The whole text is fixed: the description of the failure, the system's reason, a blank line,
  // the general advice, then the port's own advice.
  EXPECT_EQ(observer.messageDetails[0],
            "Устройство /dev/ttyUSB0 занято другой программой.\n"
            "Сообщение системы: open: Device or resource busy\n"
            "\n"
            "Закройте программу, которая держит порт (терминал, другую копию Vintrel), и снова нажмите \"2. Load\".\n"
            "Остановите службу, которая держит модем.\n");
}

// The advice speaks of the front end the user tries again with: the window's buttons, or the
// command line's commands; the window's texts stay as they are.
struct RetryCase {
  const char* name;
  PortFailure kind;  // None: the port has no usable name
  // Set on the observer before the load; the details must speak of this front end's way to retry.
  RetryBy retry;
  std::string advice;  // the details' last line
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class RetryAdviceTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryAdviceTest, NamesTheFrontEndsOwnWayToRetry) {
  const auto& c = GetParam();
  RecordingObserver observer;
  FakeSerialPort port;
  port.openFailure = "open: failed";
  port.openFailureKind = c.kind;
  // A None kind has no system failure to script, so the target becomes the unusable "../x", which
  // is refused before opening; the openFailure text above then never comes into play.
  const RequestedPort target = c.kind == PortFailure::None ? Listed("../x", "../x - Modem") : kTarget;
  observer.retry = c.retry;
  EXPECT_EQ(OpenForLoad(port, target, observer), LoadOutcome::PortFailed);
  ASSERT_EQ(observer.messageDetails.size(), 1u);
  const std::string& details = observer.messageDetails[0];
  // Checked first so that the subtraction below cannot wrap around and substr cannot throw.
  ASSERT_GE(details.size(), c.advice.size());
  // The row's advice must be the very end of the details.
  EXPECT_EQ(details.substr(details.size() - c.advice.size()), c.advice) << details;
  const bool window = c.retry == RetryBy::WindowButtons;
  // Window advice must not mention the command-line program at all.
  EXPECT_EQ(details.find("vintrel-cli") == std::string::npos, window) << details;
  // Command-line advice must name neither window button.
  EXPECT_EQ(details.find("\"2. Load\"") == std::string::npos && details.find("\"1. Detect\"") == std::string::npos,
            !window)
      << details;
}

// Each failure kind appears once per front end. A port with no usable name gets the same advice as
// a device that is not a serial port, and only the window texts name buttons.
INSTANTIATE_TEST_SUITE_P(
    FrontEnds, RetryAdviceTest,
    ::testing::Values(
        RetryCase{"BusyInTheWindow", PortFailure::Busy, RetryBy::WindowButtons,
                  "Закройте программу, которая держит порт (терминал, другую копию Vintrel), и снова нажмите "
                  "\"2. Load\".\n"},
        RetryCase{"BusyOnTheCommandLine", PortFailure::Busy, RetryBy::CommandLine,
                  "Закройте программу, которая держит порт (терминал, другую копию Vintrel), и снова запустите "
                  "vintrel-cli load.\n"},
        RetryCase{"UnpluggedInTheWindow", PortFailure::NoDevice, RetryBy::WindowButtons,
                  "Проверьте, что модем подключён, и снова нажмите \"1. Detect\".\n"},
        RetryCase{"UnpluggedOnTheCommandLine", PortFailure::NoDevice, RetryBy::CommandLine,
                  "Проверьте, что модем подключён (vintrel-cli list), и снова запустите vintrel-cli load.\n"},
        RetryCase{"NoTtyInTheWindow", PortFailure::NotASerialPort, RetryBy::WindowButtons,
                  "Нажмите \"1. Detect\" и выберите в списке последовательный порт.\n"},
        RetryCase{"NoTtyOnTheCommandLine", PortFailure::NotASerialPort, RetryBy::CommandLine,
                  "Найдите последовательный порт (vintrel-cli list) и назовите его в --port.\n"},
        RetryCase{"NoDeviceNameInTheWindow", PortFailure::None, RetryBy::WindowButtons,
                  "Нажмите \"1. Detect\" и выберите в списке последовательный порт.\n"},
        RetryCase{"NoDeviceNameOnTheCommandLine", PortFailure::None, RetryBy::CommandLine,
                  "Найдите последовательный порт (vintrel-cli list) и назовите его в --port.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Which step of the fake carries the row's scripted reason and kind.
enum class FailingStep { Open, Configure };

// What the user reads behind "Show Details..." when the port cannot be used.
struct DetailsCase {
  const char* name;
  FailingStep step;
  PortFailure kind;
  std::string reason;
  // The boxed message: kOpenFailed for open failures, kInitFailed for configure failures.
  std::string message;
  std::vector<std::string> present;  // lines or phrases the details must hold
  std::vector<std::string> absent;   // advice that belongs to another failure
};

class FailureDetailsTest : public ::testing::TestWithParam<DetailsCase> {};

TEST_P(FailureDetailsTest, NameTheReasonAndTheFix) {
  const auto& c = GetParam();
  RecordingObserver observer;
  FakeSerialPort port;
  // Open and configure failures are scripted on separate fields of the fake, so each row fails at
  // one step only.
  if (c.step == FailingStep::Open) {
    port.openFailure = c.reason;
    port.openFailureKind = c.kind;
  } else {
    port.configureFailure = c.reason;
    port.configureFailureKind = c.kind;
  }

  EXPECT_EQ(OpenForLoad(port, kTarget, observer), LoadOutcome::PortFailed);

  // The box and the log stay as they are; the reason goes only into the details.
  EXPECT_EQ(observer.log, std::vector<std::string>{"Пытаемся открыть устройство /dev/ttyUSB0 ..."});
  // Exactly one boxed message, equal to the row's.
  ASSERT_EQ(observer.messages, std::vector<std::string>{c.message});
  ASSERT_EQ(observer.messageDetails.size(), 1u);
  const std::string& details = observer.messageDetails[0];
  // Every kind puts the system's reason on its own line after the same prefix, whatever the step.
  EXPECT_NE(details.find("Сообщение системы: " + c.reason + "\n"), std::string::npos) << details;
  // present texts may be whole lines or phrases; each is looked up anywhere in the details.
  for (const auto& text : c.present) EXPECT_NE(details.find(text), std::string::npos) << text << "\n" << details;
  // absent texts hold advice meant for other kinds, so e.g. a busy port is never shown the
  // kDialout command.
  for (const auto& text : c.absent) EXPECT_EQ(details.find(text), std::string::npos) << text << "\n" << details;
  // Even a configure failure leaves the port closed.
  EXPECT_FALSE(port.IsOpen());
}

// Both boxed messages end with the target's entry.
const std::string kOpenFailed = "Ошибка открытия " + kEntry;
const std::string kInitFailed = "Ошибка инициализации " + kEntry;
// Advice commands are indented four spaces and end in a newline; the absent checks search for them
// whole.
const std::string kDialout = "    sudo usermod -aG dialout $USER\n";
const std::string kStopModemManager = "    sudo systemctl stop ModemManager\n";

// The permission row must not suggest stopping ModemManager or closing a program; every other row
// must show neither command line.
INSTANTIATE_TEST_SUITE_P(Failures, FailureDetailsTest,
                         ::testing::Values(DetailsCase{"PermissionDenied",
                                                       FailingStep::Open,
                                                       PortFailure::PermissionDenied,
                                                       "open: Permission denied",
                                                       kOpenFailed,
                                                       {"Нет прав на доступ к устройству /dev/ttyUSB0.\n"},
                                                       {kStopModemManager, "Закройте программу"}},
                                           DetailsCase{"HeldByAnotherProgram",
                                                       FailingStep::Open,
                                                       PortFailure::Busy,
                                                       "open: Device or resource busy",
                                                       kOpenFailed,
                                                       {"Устройство /dev/ttyUSB0 занято другой программой.\n",
                                                        "Закройте программу", "\"2. Load\""},
                                                       {kDialout, kStopModemManager}},
                                           DetailsCase{"Unplugged",
                                                       FailingStep::Open,
                                                       PortFailure::NoDevice,
                                                       "open: No such file or directory",
                                                       kOpenFailed,
                                                       {"Устройство /dev/ttyUSB0 не найдено", "\"1. Detect\""},
                                                       {kDialout, kStopModemManager}},
                                           DetailsCase{
                                               "NoTtyAtConfigure",
                                               FailingStep::Configure,
                                               PortFailure::NotASerialPort,
                                               "tcgetattr: Inappropriate ioctl for device",
                                               kInitFailed,
                                               {"Устройство /dev/ttyUSB0 не является последовательным портом.\n"},
                                               {kDialout, kStopModemManager}},
                                           DetailsCase{"OtherAtOpen",
                                                       FailingStep::Open,
                                                       PortFailure::Other,
                                                       "open: Input/output error",
                                                       kOpenFailed,
                                                       {"Не удалось открыть устройство /dev/ttyUSB0.\n"},
                                                       {kDialout, kStopModemManager}},
                                           DetailsCase{"OtherAtConfigure",
                                                       FailingStep::Configure,
                                                       PortFailure::Other,
                                                       "the device did not take the line settings",
                                                       kInitFailed,
                                                       {"Не удалось настроить порт /dev/ttyUSB0.\n"},
                                                       {kDialout, kStopModemManager}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialLink, NoSelectionSaysSoInTheDetails) {
  RecordingObserver observer;
  FakeSerialPort port;
  // RequestedPort{} is the state with nothing selected.
  EXPECT_EQ(OpenForLoad(port, RequestedPort{}, observer), LoadOutcome::PortFailed);
  ASSERT_EQ(observer.messageDetails.size(), 1u);
  // rfind from position 0 only matches at the start, so the details must begin with the
  // no-selection line.
  EXPECT_EQ(observer.messageDetails[0].rfind("Порт не выбран.\n", 0), 0u) << observer.messageDetails[0];
}

// A successful open shows up only in the log, with no box and no details.
TEST(SerialLink, OpeningGivesNoMessage) {
  RecordingObserver observer;
  FakeSerialPort port;
  EXPECT_EQ(OpenForLoad(port, kTarget, observer), LoadOutcome::Finished);
  EXPECT_TRUE(observer.messages.empty());
  EXPECT_TRUE(observer.messageDetails.empty());
}

TEST(SerialLink, AsksForTheBootLine) {
  FakeSerialPort port;
  auto link = SerialLink::Open(port, "ttyUSB0", "/dev/ttyUSB0").Link;
  ASSERT_TRUE(link);
  // configured holds the settings the fake was given; it is asserted first, since the checks below
  // dereference it.
  ASSERT_TRUE(port.configured);
  EXPECT_EQ(port.configured->BaudRate, 115200u);
  EXPECT_EQ(port.configured->DataBits, 8);
  EXPECT_EQ(port.configured->Parity, LineParity::None);
  EXPECT_EQ(port.configured->StopBits, 1);
  EXPECT_TRUE(port.configured->RaiseDtr);
  EXPECT_TRUE(port.configured->RaiseRts);
}

TEST(SerialLink, ConfigureFailureClosesThePort) {
  FakeSerialPort port;
  port.configureFailure = "Invalid argument";
  EXPECT_FALSE(SerialLink::Open(port, "ttyUSB0", "/dev/ttyUSB0").Link);
  // The port opened before configure failed is closed exactly once, and no link is returned.
  EXPECT_EQ(port.closeCalls, 1);
}

// Moving the link hands the close over: the port stays open while either object lives, and it is
// closed once when the block ends.
TEST(SerialLink, ClosesOnceWhenItGoes) {
  FakeSerialPort port;
  {
    auto link = SerialLink::Open(port, "ttyUSB0", "/dev/ttyUSB0").Link;
    ASSERT_TRUE(link);
    auto moved = std::move(*link);  // only the new owner closes
    // Moving out did not close the port.
    EXPECT_TRUE(port.IsOpen());
  }
  EXPECT_FALSE(port.IsOpen());
  // The moved-from link going out of scope adds no second close.
  EXPECT_EQ(port.closeCalls, 1);
}

TEST(SerialLink, ExplicitCloseIsNotRepeated) {
  FakeSerialPort port;
  {
    auto link = SerialLink::Open(port, "ttyUSB0", "/dev/ttyUSB0").Link;
    ASSERT_TRUE(link);
    link->Close();
    EXPECT_FALSE(link->IsOpen());
    // After Close, writes fail instead of reaching the port.
    EXPECT_EQ(link->Write(std::vector<std::uint8_t>{0xAA}), LinkStatus::Failed);
  }
  // The destructor does not close a second time after the explicit Close.
  EXPECT_EQ(port.closeCalls, 1);
}

// Each packet gets the stall allowance plus its own time on the wire at 115200 baud.
TEST(SerialLink, DeadlinesGrowWithThePacket) {
  FakeSerialPort port;
  auto link = SerialLink::Open(port, "ttyUSB0", "/dev/ttyUSB0").Link;
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Write(std::vector<std::uint8_t>(14)), LinkStatus::Ok);
  // Flush waits for the written bytes to drain, with the same deadline as the write of that
  // packet.
  EXPECT_EQ(link->Flush(), LinkStatus::Ok);
  EXPECT_EQ(link->Write(std::vector<std::uint8_t>(1029)), LinkStatus::Ok);
  EXPECT_EQ(link->Flush(), LinkStatus::Ok);
  // The numbers fit a 2000 ms allowance plus ten bits per byte, rounded up to whole milliseconds:
  // 14 bytes are 140 bits, about 1.2 ms, so 2002; 1029 bytes are 10290 bits, about 89.3 ms, so
  // 2090.
  EXPECT_EQ(port.writeTimeouts, (std::vector<std::uint32_t>{2002, 2090}));
  EXPECT_EQ(port.drainTimeouts, (std::vector<std::uint32_t>{2002, 2090}));
}

}  // namespace
}  // namespace vintrel
