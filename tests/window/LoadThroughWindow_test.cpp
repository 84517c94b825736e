// A whole download through the real window: the real termios port on a pty, the real clock,
// the boot-ROM simulator at the far end; only the chooser and the boxes are stand-ins.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <functional>
#include <memory>
#include <string>

#include "MainWindow.h"
#include "WindowTest.h"
#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/BootRomSimulator.h"
#include "support/FakeDeviceSource.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"

using vintrel::test::BootRomSimulator;
using vintrel::test::SimAction;
using vintrel::test::SimScript;
using vintrel::test::MakeImage;
using vintrel::test::SimReport;
using vintrel::test::TempFile;
using vintrel::test::TestImage;

namespace {

const vintrel::DetectedPort kBootPort = vintrel::test::ListedPort("ttyBOOT0", "Simulated modem", true);

// The real port, with the program's "/dev/ttyBOOT0" sent to the simulator's pty.
struct RealPortHolder {
  vintrel::PosixSerialPort real;
};
class PortToSimulator : private RealPortHolder, public vintrel::test::RedirectedSerialPort {
 public:
  explicit PortToSimulator(const std::string& ptyPath)
      : RedirectedSerialPort(real, "/dev/ttyBOOT0", ptyPath) {}
};

// Three blocks: a short last packet, whole packets only, and a bar that is stepped past its
// maximum (3000 bytes: maximum 2, three steps).
TestImage ThreeBlocks() {
  return MakeImage({{1, 1500, 0x10000, 0}, {2, 4096, 0x30000, 0}, {1, 3000, 0x5A000, 0}});
}

// Written out by hand: offsets are 100 (after the table and its terminator) and on.
const QStringList kOneRun = {
    "Параметры загрузки:",
    "00000001. 000005DC 00010000 00000064",
    "00000002. 00001000 00030000 00000640",
    "00000001. 00000BB8 0005A000 00001640",
    "Найдено 3 блока(ов) для загрузки.",
    "",
    "Пытаемся открыть устройство /dev/ttyBOOT0 ...",
    "Загрузка блока 0, адрес=   10000, размер=1500",
    "Всего пакетов в блоке [0]: 2",
    "Загрузка блока 1, адрес=   30000, размер=4096",
    "Всего пакетов в блоке [1]: 4",
    "Загрузка блока 2, адрес=   5A000, размер=3000",
    "Всего пакетов в блоке [2]: 3",
    "Загрузка окончена.",
};

const QString kSecondBlockLine = "Загрузка блока 1, адрес=   30000, размер=4096";

// 9 data packets plus a header and an end packet per block.
constexpr std::size_t kPacketsPerRun = 9 + 3 * 2;

// The second block's header goes unanswered: the download stands still for the modem's second
// there, so that what the test does meanwhile surely falls inside the download.
SimScript PauseAtTheSecondBlock() { return SimScript().At(4, SimAction::Silent); }

// Input that would do something if the window took it.
enum class Input { ClickLoad, SpaceOnLoad, ClickLogPackets };

}  // namespace

Q_DECLARE_METATYPE(Input)

class LoadThroughWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempFile> file_;
  TestImage image_;
  std::unique_ptr<BootRomSimulator> sim_;
  std::unique_ptr<MainWindow> form_;
  QStringList messages_;
  QStringList errors_;
  QStringList logAtBox_;  // the log pane as it stood when the last box came up
  int barDuring_ = -1;
  int barMaxDuring_ = -1;
  QStringList logDuring_;
  bool enabledDuring_ = false;

  void Make(const TestImage& image, SimScript script = {}) {
    image_ = image;
    file_ = std::make_unique<TempFile>("usbloader.bin", image.bytes);
    sim_ = std::make_unique<BootRomSimulator>(std::move(script));
    const std::string pty = sim_->StartOnNewPty();

    MainWindowServices services;
    services.MakeSerialPort = [pty] { return std::make_unique<PortToSimulator>(pty); };
    services.MakeClock = [] { return std::make_unique<vintrel::SteadyClock>(); };
    services.RunFileDialog = [this](QFileDialog&) -> std::optional<QString> {
      return QString::fromStdString(file_->Path());
    };
    services.ShowMessageBox = [this](QWidget&, const QString& text) {
      messages_ << text;
      logAtBox_ = Log();
    };
    services.ShowErrorBox = [this](QWidget&, const QString& text) {
      errors_ << text;
      logAtBox_ = Log();
    };
    form_ = std::make_unique<MainWindow>(std::move(services));
    form_->AddPort(kBootPort);
    form_->SelectPort(0);
    QTest::mouseClick(form_->findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    QCOMPARE(form_->findChild<QLineEdit*>("LoaderFileName")->text(), QString::fromStdString(file_->Path()));
  }

  QPushButton* LoadButton() const { return form_->findChild<QPushButton*>("Button2"); }
  QCheckBox* LogPacketsBox() const { return form_->findChild<QCheckBox*>("Debug"); }

  QStringList Log() const { return vintrel::test::Lines(*form_); }

  void Click() {
    QTest::mouseClick(LoadButton(), Qt::LeftButton);
    QVERIFY(vintrel::test::WaitForCommandEnd(*form_));
  }

  // Through the window system's queue, as a user's input comes, not straight to the widget.
  void Send(Input input) {
    QWindow* window = form_->windowHandle();
    if (input == Input::SpaceOnLoad) {
      QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
          window, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
      QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
          window, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
      return;
    }
    QWidget* button = input == Input::ClickLoad ? static_cast<QWidget*>(LoadButton()) : LogPacketsBox();
    const QPointF at = button->mapTo(form_.get(), button->rect().center());
    const QPointF global = window->mapToGlobal(at);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
  }

  [[nodiscard]] bool PortIsFree() const {
    vintrel::PosixSerialPort again;
    const bool ok = again.Open(sim_->SlavePath()).Ok;
    again.Close();
    return ok;
  }

  // The simulator's record of `runs` whole downloads of the image, one after the other.
  void CheckReceived(int runs) const {
    const SimReport report = sim_->Report();
    QVERIFY2(report.ProtocolErrors.empty(),
             report.ProtocolErrors.empty() ? "" : report.ProtocolErrors.front().c_str());
    QCOMPARE(report.Packets.size(), kPacketsPerRun * static_cast<std::size_t>(runs));
    QCOMPARE(report.Blocks.size(), image_.data.size() * static_cast<std::size_t>(runs));
    const std::uint8_t types[] = {1, 2, 1};
    const std::uint32_t addresses[] = {0x10000, 0x30000, 0x5A000};
    for (std::size_t b = 0; b < report.Blocks.size(); ++b) {
      const std::size_t k = b % image_.data.size();
      QCOMPARE(report.Blocks[b].Type, types[k]);
      QCOMPARE(report.Blocks[b].Address, addresses[k]);
      QVERIFY2(report.Blocks[b].Data == image_.data[k], qPrintable(QString("block %1 differs").arg(b)));
      QVERIFY(report.Blocks[b].Ended);
    }
  }

  // Calls `action` once from the window's repaint hook, as soon as the download has sent a
  // few packets; returns how many the simulator had then (0 when it never ran).
  std::shared_ptr<std::size_t> DuringTheDownload(std::function<void()> action) {
    auto seenAt = std::make_shared<std::size_t>(0);
    barDuring_ = -1;
    auto* timer = new QTimer(form_.get());
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, form_.get(), [this, timer, seenAt, action = std::move(action)] {
      if (!form_->CommandRunning()) return;
      const std::size_t packets = sim_->Report().Packets.size();
      if (packets < 3) return;
      timer->stop();
      *seenAt = packets;
      // What the window shows while the worker waits for the modem's silent second: the steps
      // up to the second block's header reach the controls within a tenth of a second.
      if (!QTest::qWaitFor([this] { return Log().contains(kSecondBlockLine); }, 5000)) return;
      const auto* bar = form_->findChild<QProgressBar*>("ProgressBar1");
      barDuring_ = bar->value();
      barMaxDuring_ = bar->maximum();
      logDuring_ = Log();
      enabledDuring_ = LoadButton()->isEnabled() && form_->findChild<QPushButton*>("Detect")->isEnabled();
      action();
    });
    timer->start();
    return seenAt;
  }

 private slots:
  void cleanup() {
    logAtBox_.clear();
    form_.reset();
    sim_.reset();
    file_.reset();
    messages_.clear();
    errors_.clear();
  }

  void AWholeLoadReachesTheModemByteForByte() {
    Make(ThreeBlocks());
    Click();

    QCOMPARE(Log(), kOneRun);
    auto* bar = form_->findChild<QProgressBar*>("ProgressBar1");
    QCOMPARE(bar->maximum(), 2);
    QCOMPARE(bar->value(), 2);
    CheckReceived(1);
    QVERIFY(PortIsFree());
    QVERIFY(messages_.isEmpty());
    QVERIFY(errors_.isEmpty());
    QVERIFY(!form_->CommandRunning());
  }

  void ACloseRequestDuringTheDownloadStopsItAndCloses_data() {
    QTest::addColumn<bool>("fromTheWindowSystem");
    QTest::newRow("close() called") << false;
    QTest::newRow("close button of the frame") << true;
  }

  // A close request during a download stops it: the wait for the modem's reply ends at once,
  // nothing more is sent, the file and then the port are closed, the log says why, and only
  // then does the window close.
  void ACloseRequestDuringTheDownloadStopsItAndCloses() {
    QFETCH(bool, fromTheWindowSystem);
    Make(ThreeBlocks(), PauseAtTheSecondBlock());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    bool stillOpenRightAfter = false;
    QElapsedTimer sinceClose;
    const auto seenAt = DuringTheDownload([&] {
      sinceClose.start();
      if (fromTheWindowSystem) {
        // Queued as the window manager does it, then handled with the other pending events
        // (a close counts as user input to the event loop, so nothing may be excluded).
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(form_->windowHandle());
        QCoreApplication::processEvents();
      } else {
        form_->close();
      }
      stillOpenRightAfter = form_->isVisible();
    });
    Click();
    QTRY_VERIFY(!form_->isVisible());
    qInfo("closed %lld ms after the request", static_cast<long long>(sinceClose.elapsed()));

    QVERIFY2(*seenAt > 0 && *seenAt < kPacketsPerRun, "the request came in the middle of the download");
    QVERIFY(stillOpenRightAfter);
    // It stood at the second block's unanswered header; without the stop the block's data
    // would have followed a second later.
    QCOMPARE(Log(), kOneRun.mid(0, kOneRun.indexOf(kSecondBlockLine) + 1)
                        << "Загрузка остановлена по запросу пользователя.");
    const SimReport report = sim_->Report();
    QCOMPARE(report.Packets.size(), std::size_t{5});
    QVERIFY(report.ProtocolErrors.empty());
    QVERIFY(!form_->CommandRunning());
    QVERIFY(PortIsFree());
    QVERIFY(errors_.isEmpty());
    QVERIFY(messages_.isEmpty());
  }

  // The window shows the download while it runs: what it had sent so far, in order, and a bar
  // on the current block's range, with no control greyed out.
  void TheWindowFollowsTheDownloadWhileItRuns() {
    Make(ThreeBlocks(), PauseAtTheSecondBlock());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    const auto seenAt = DuringTheDownload([] {});
    Click();

    QVERIFY(*seenAt > 0);
    // Standing at the second block's header: the first block is whole in the log and on the bar.
    const QStringList upToTheSecondBlock = kOneRun.mid(0, kOneRun.indexOf(kSecondBlockLine) + 1);
    QCOMPARE(logDuring_, upToTheSecondBlock);
    QCOMPARE(barMaxDuring_, 4);
    QCOMPARE(barDuring_, 0);
    QVERIFY(enabledDuring_);
    QCOMPARE(Log(), kOneRun);
  }

  // Input during a download is dropped, not carried out after it: a replayed "2. Load" would
  // load the modem a second time. The same input after the download does its work, so the
  // input itself is sound.
  void InputDuringTheDownloadIsDropped_data() {
    QTest::addColumn<Input>("input");
    QTest::newRow("click on 2. Load") << Input::ClickLoad;
    QTest::newRow("space on 2. Load") << Input::SpaceOnLoad;
    QTest::newRow("click on Log Packets") << Input::ClickLogPackets;
  }

  void InputDuringTheDownloadIsDropped() {
    QFETCH(Input, input);
    Make(ThreeBlocks(), PauseAtTheSecondBlock());
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    LoadButton()->setFocus();
    bool handledDuringTheDownload = false;
    const auto seenAt = DuringTheDownload([&] {
      Send(input);
      QCoreApplication::processEvents();
      handledDuringTheDownload = form_->CommandRunning();
    });
    Click();

    QVERIFY(*seenAt > 0);
    QVERIFY2(handledDuringTheDownload, "the input reached the window while the download ran");
    // Anything still queued is handed out now; a replayed input would start a command here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!form_->CommandRunning());
    QCOMPARE(Log(), kOneRun);
    QVERIFY(!LogPacketsBox()->isChecked());
    CheckReceived(1);
    QVERIFY(PortIsFree());
    QVERIFY(messages_.isEmpty());
    QVERIFY(errors_.isEmpty());

    // Now, with no download running, the same input is carried out.
    Send(input);
    QCoreApplication::processEvents();
    QVERIFY(vintrel::test::WaitForCommandEnd(*form_));
    if (input == Input::ClickLogPackets) {
      QVERIFY(LogPacketsBox()->isChecked());
      QCOMPARE(Log(), kOneRun);
    } else {
      QCOMPARE(Log(), kOneRun + kOneRun);
      CheckReceived(2);
    }
  }

  // A window that goes away during a download (its owner destroys it) stops the download at
  // the next step instead of leaving a thread behind: the port is free once it is gone.
  void DestroyingTheWindowStopsTheDownload() {
    Make(ThreeBlocks(), SimScript().Otherwise(SimAction::Silent));
    QTest::mouseClick(LoadButton(), Qt::LeftButton);
    QTRY_VERIFY(sim_->Report().Packets.size() >= 2);
    form_.reset();
    QVERIFY(PortIsFree());
    QVERIFY(sim_->Report().Packets.size() < kPacketsPerRun);
  }

  // The log catches up before any box is shown, so the box never comes ahead of its cause.
  void ABoxComesAfterTheLinesThatLeadToIt_data() {
    QTest::addColumn<bool>("fileEndsEarly");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("port cannot be opened") << false << "Пытаемся открыть устройство /dev/ttyNONE0 ...";
    QTest::newRow("file ends inside a block") << true << "Загрузка блока 0, адрес=   10000, размер=4096";
  }

  void ABoxComesAfterTheLinesThatLeadToIt() {
    QFETCH(bool, fileEndsEarly);
    QFETCH(QString, lastLine);
    const TestImage whole = MakeImage({{1, 4096, 0x10000, 0}});
    Make(fileEndsEarly ? MakeImage({{1, 4096, 0x10000, 0}}, whole.bytes.size() - 100) : whole);
    if (!fileEndsEarly) {
      form_->ClearPortList();
      form_->AddPort(vintrel::test::ListedPort("ttyNONE0", "No such port"));
      form_->SelectPort(0);
    }
    Click();
    QCOMPARE(messages_.size() + errors_.size(), 1);
    QVERIFY(!logAtBox_.isEmpty());
    QCOMPARE(logAtBox_.last(), lastLine);
    QCOMPARE(Log(), logAtBox_);
    QVERIFY(PortIsFree());

    // Nothing was left open: the next Load gets as far again, past opening the same port.
    const auto before = Log().size();
    Click();
    QVERIFY(Log().mid(before).contains(lastLine));
    QVERIFY(PortIsFree());
  }
};

QTEST_MAIN(LoadThroughWindowTest)
#include "LoadThroughWindow_test.moc"
