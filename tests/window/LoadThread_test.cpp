// The Load on its worker thread, without a window: what reaches the window's queue is what the
// command does to a window, in the same order; a message box holds the worker; the file and the
// port are closed before the end is reported; a LoadThread that goes away stops its worker.
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoadThread.h"
#include "WindowTest.h"
#include "engine/LoadCommand.h"
#include "support/FakeClock.h"
#include "support/FakeControls.h"
#include "support/FakeSerialPort.h"
#include "support/TempLoaderFile.h"

using vintrel::ControlsSnapshot;
using vintrel::LoadThread;
using vintrel::WindowStep;
using vintrel::test::BorrowedClock;
using vintrel::test::BorrowedPort;
using vintrel::test::FakeClock;
using vintrel::test::FakeControls;
using vintrel::test::FakeSerialPort;
using vintrel::test::MakeImage;
using vintrel::test::TempFile;
using Kind = WindowStep::Kind;

namespace {

constexpr const char* kPortEntry = "ttyUSB0 - USB modem [BOOT_3G]";

// Two blocks, a short last packet in each. The modem stays silent: every packet counts as
// accepted after its wait, which the fake clock makes cost nothing.
vintrel::test::TestImage TwoBlocks() { return MakeImage({{1, 3000, 0x30000, 0}, {2, 1500, 0x40000, 0}}); }

ControlsSnapshot WindowWith(const std::string& loaderPath) {
  ControlsSnapshot window;
  window.Ports = {"ttyS0 - Serial port", kPortEntry};
  window.SelectedPort = 1;
  window.LoaderPath = loaderPath;
  window.LogPackets = true;
  return window;
}

// The steps taken until one of `kind` came, or all taken within the time when none did.
std::vector<WindowStep> StepsUntil(LoadThread& load, Kind kind, std::chrono::milliseconds within) {
  std::vector<WindowStep> steps;
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    for (WindowStep& step : load.TakeSteps()) steps.push_back(std::move(step));
    if (!steps.empty() && steps.back().What == kind) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return steps;
}

// The steps replayed onto a window with the window's rules.
FakeControls Replayed(const std::vector<WindowStep>& steps) {
  FakeControls window;
  for (const WindowStep& step : steps) {
    switch (step.What) {
      case Kind::Log: window.AppendLog(step.Text); break;
      case Kind::ClearPorts: window.ClearPortList(); break;
      case Kind::AddPort: window.AddPort(step.Text); break;
      case Kind::SelectPort: window.SelectPort(step.Value); break;
      case Kind::BarPosition: window.SetProgressPosition(step.Value); break;
      case Kind::BarMax: window.SetProgressMax(step.Value); break;
      case Kind::BarStep: window.StepProgress(step.Value); break;
      case Kind::Message: window.ShowMessage(step.Text, step.Details); break;
      case Kind::End: break;
    }
  }
  return window;
}

}  // namespace

class LoadThreadTest : public QObject {
  Q_OBJECT

 private slots:
  void TheStepsAreWhatTheCommandDoesInOrder() {
    const auto image = TwoBlocks();
    TempFile file("usbloader.bin", image.bytes);

    // The same command on this thread, straight onto a fake window: the oracle.
    FakeClock directClock;
    FakeSerialPort directPort(&directClock);
    FakeControls direct;
    direct.ports = WindowWith(file.Path()).Ports;
    direct.selected = 1;
    direct.loaderPath = file.Path();
    direct.logPackets = true;
    vintrel::LoadCommand(direct, directPort, directClock);

    FakeClock clock;
    FakeSerialPort port(&clock);
    int wakes = 0;
    std::vector<WindowStep> steps;
    {
      LoadThread load(WindowWith(file.Path()), std::make_unique<BorrowedPort>(port),
                      std::make_unique<BorrowedClock>(clock), [&wakes] { ++wakes; });
      steps = StepsUntil(load, Kind::End, std::chrono::seconds(20));
    }
    QVERIFY(!steps.empty());
    QCOMPARE(int(steps.back().What), int(Kind::End));
    QVERIFY(!steps.back().Failed);
    QVERIFY(wakes >= 1);

    const FakeControls shown = Replayed(steps);
    QCOMPARE(shown.log, direct.log);
    QCOMPARE(shown.progressMax, direct.progressMax);
    QCOMPARE(shown.progressPosition, direct.progressPosition);
    QVERIFY(shown.messages.empty());
    QCOMPARE(port.writes, directPort.writes);
    QCOMPARE(port.openedPaths, std::vector<std::string>{"/dev/ttyUSB0"});
    QVERIFY(!port.IsOpen());
  }

  void AMessageBoxHoldsTheWorkerUntilItIsClosed() {
    TempFile file("usbloader.bin", TwoBlocks().bytes);
    FakeClock clock;
    FakeSerialPort port(&clock);
    port.openFailure = "busy";
    LoadThread load(WindowWith(file.Path()), std::make_unique<BorrowedPort>(port),
                    std::make_unique<BorrowedClock>(clock), [] {});

    const auto before = StepsUntil(load, Kind::Message, std::chrono::seconds(20));
    QVERIFY(!before.empty());
    QCOMPARE(int(before.back().What), int(Kind::Message));
    QCOMPARE(before.back().Text, std::string("Ошибка открытия ") + kPortEntry);
    QVERIFY(!before.back().Details.empty());

    // Nothing more while the box is up.
    QVERIFY(StepsUntil(load, Kind::End, std::chrono::milliseconds(100)).empty());

    load.MessageClosed();
    const auto after = StepsUntil(load, Kind::End, std::chrono::seconds(20));
    QCOMPARE(after.size(), std::size_t{1});
    QCOMPARE(int(after.back().What), int(Kind::End));
    QVERIFY(!after.back().Failed);
    QVERIFY(!port.IsOpen());
  }

  // The window goes away while the worker waits for its box: it does not wait forever.
  void GoingAwayDuringABoxStopsTheWorker() {
    TempFile file("usbloader.bin", TwoBlocks().bytes);
    FakeClock clock;
    FakeSerialPort port(&clock);
    port.openFailure = "busy";
    auto load = std::make_unique<LoadThread>(WindowWith(file.Path()), std::make_unique<BorrowedPort>(port),
                                             std::make_unique<BorrowedClock>(clock), [] {});
    QVERIFY(!StepsUntil(*load, Kind::Message, std::chrono::seconds(20)).empty());
    load.reset();
    QVERIFY(!port.IsOpen());
  }

  // A file that ends inside a block: the end carries the error for the error box, and by the
  // time it is reported the file and then the port were closed.
  void AFileErrorEndsWithItsTextAfterThePortWasClosed() {
    const auto whole = TwoBlocks();
    TempFile file("usbloader.bin", MakeImage({{1, 3000, 0x30000, 0}, {2, 1500, 0x40000, 0}}, whole.bytes.size() - 100).bytes);
    FakeClock clock;
    FakeSerialPort port(&clock);
    LoadThread load(WindowWith(file.Path()), std::make_unique<BorrowedPort>(port),
                    std::make_unique<BorrowedClock>(clock), [] {});
    const auto steps = StepsUntil(load, Kind::End, std::chrono::seconds(20));
    QVERIFY(!steps.empty());
    QCOMPARE(int(steps.back().What), int(Kind::End));
    QVERIFY(steps.back().Failed);
    QVERIFY(!steps.back().Text.empty());
    QCOMPARE(port.closeCalls, 1);
    QVERIFY(!port.IsOpen());
    const FakeControls shown = Replayed(steps);
    QVERIFY(std::find(shown.log.begin(), shown.log.end(), "Загрузка окончена.") == shown.log.end());
  }
};

QTEST_GUILESS_MAIN(LoadThreadTest)
#include "LoadThread_test.moc"
