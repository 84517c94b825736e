// A download through the Qt window, for what the window alone does: real input from the window
// system dropped while the load runs, and a close request from close() or the frame's button.
// The real termios port on a pty and the boot-ROM simulator at the far end; only the chooser
// and the boxes are stand-ins. Where the test acts during the download, the load's clock stands
// still and the simulator keeps silent on the second block's header, so the load waits there
// for as long as the test takes, until the simulator answers late or the load is stopped.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <functional>
#include <memory>
#include <string>

#include "MainWindow.h"
#include "WindowTest.h"
#include "linux/PosixSerialPort.h"
#include "support/BootRomSimulator.h"
#include "support/FakeClock.h"
#include "support/FakeDeviceSource.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"

using vintrel::test::BootRomSimulator;
using vintrel::test::MakeImage;
using vintrel::test::SimAction;
using vintrel::test::SimReport;
using vintrel::test::SimScript;
using vintrel::test::TempFile;
using vintrel::test::TestImage;

namespace {

// The real port, with the program's "/dev/ttyBOOT0" sent to the simulator's pty.
struct RealPortHolder {
  vintrel::PosixSerialPort real;
};
class PortToSimulator : private RealPortHolder, public vintrel::test::RedirectedSerialPort {
 public:
  explicit PortToSimulator(const std::string& ptyPath) : RedirectedSerialPort(real, "/dev/ttyBOOT0", ptyPath) {}
};

// A clock that never moves: the packet the simulator keeps silent on holds the load.
class StillClock : public vintrel::Clock {
 public:
  std::uint32_t TickMs() override { return 0; }
};

TestImage ThreeBlocks() { return MakeImage({{1, 1500, 0x10000, 0}, {2, 4096, 0x30000, 0}, {1, 3000, 0x5A000, 0}}); }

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
// The second block's header.
constexpr std::size_t kHeldPacket = 4;

// Input that would do something if the window took it.
enum class Input { ClickLoad, SpaceOnLoad, ClickLogPackets };

}  // namespace

Q_DECLARE_METATYPE(Input)

class LoadThroughWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempFile> file_;
  std::unique_ptr<BootRomSimulator> sim_;
  std::unique_ptr<MainWindow> form_;
  QStringList messages_;
  QStringList errors_;
  std::function<void()> whilePortIsMade_;

  // The window, shown, with the port listed and the loader chosen; the load is held at the
  // second block's header.
  void Make() {
    file_ = std::make_unique<TempFile>("usbloader.bin", ThreeBlocks().bytes);
    sim_ = std::make_unique<BootRomSimulator>(SimScript().At(kHeldPacket, SimAction::Silent));
    const std::string pty = sim_->StartOnNewPty();

    MainWindowServices services;
    services.MakeSerialPort = [this, pty](std::stop_token) {
      if (whilePortIsMade_) whilePortIsMade_();
      return std::make_unique<PortToSimulator>(pty);
    };
    services.MakeClock = [] { return std::make_unique<StillClock>(); };
    services.RunFileDialog = [this](QFileDialog&) -> std::optional<QString> {
      return QString::fromStdString(file_->Path());
    };
    services.ShowMessageBox = [this](QWidget&, const QString& text, const QString&) { messages_ << text; };
    services.ShowErrorBox = [this](QWidget&, const QString& text) { errors_ << text; };
    form_ = std::make_unique<MainWindow>(std::move(services));
    form_->Model().ShowPorts({vintrel::test::ListedPort("ttyBOOT0", "Simulated modem", true)});
    form_->SelectPort(0);
    QTest::mouseClick(form_->findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    QCOMPARE(form_->findChild<QLineEdit*>("LoaderFileName")->text(), QString::fromStdString(file_->Path()));
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  }

  QPushButton* LoadButton() const { return form_->findChild<QPushButton*>("Button2"); }
  QCheckBox* LogPacketsBox() const { return form_->findChild<QCheckBox*>("Debug"); }
  QStringList Log() const { return vintrel::test::Lines(*form_); }

  // Clicks "2. Load" and runs the window until it shows the load held.
  void LoadUpToTheHeldPacket() {
    QTest::mouseClick(LoadButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [this] {
          return sim_->Report().Packets.size() > kHeldPacket && !Log().isEmpty() && Log().last() == kSecondBlockLine;
        },
        30000));
    QVERIFY(form_->CommandRunning());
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

 private slots:
  void cleanup() {
    form_.reset();
    sim_.reset();
    file_.reset();
    messages_.clear();
    errors_.clear();
    whilePortIsMade_ = nullptr;
  }

  void ACloseRequestDuringTheDownloadStopsItAndCloses_data() {
    QTest::addColumn<bool>("fromTheWindowSystem");
    QTest::newRow("close() called") << false;
    QTest::newRow("close button of the frame") << true;
  }

  // A close request during a download stops it, and only then does the window close.
  void ACloseRequestDuringTheDownloadStopsItAndCloses() {
    QFETCH(bool, fromTheWindowSystem);
    Make();
    LoadUpToTheHeldPacket();
    QElapsedTimer sinceClose;
    sinceClose.start();
    if (fromTheWindowSystem) {
      // Queued as the window manager does it, then handled with the other pending events.
      QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(form_->windowHandle());
      QCoreApplication::processEvents();
    } else {
      form_->close();
    }
    QVERIFY(form_->isVisible());
    QVERIFY(vintrel::test::WaitForCommandEnd(*form_));
    QTRY_VERIFY(!form_->isVisible());
    qInfo("closed %lld ms after the request", static_cast<long long>(sinceClose.elapsed()));

    QCOMPARE(Log(), kOneRun.mid(0, kOneRun.indexOf(kSecondBlockLine) + 1)
                        << "Загрузка остановлена по запросу пользователя.");
    QCOMPARE(sim_->Report().Packets.size(), kHeldPacket + 1);
    QVERIFY(PortIsFree());
    QVERIFY(errors_.isEmpty());
    QVERIFY(messages_.isEmpty());
  }

  // A close request while a command holds the window's thread (here: "2. Load" setting up its
  // session) waits for the command's end; the load it started is stopped.
  void ACloseRequestDuringACommandWaitsForItsEnd() {
    Make();
    bool closedAtOnce = true;
    bool visibleDuring = false;
    whilePortIsMade_ = [&] {
      closedAtOnce = form_->close();
      visibleDuring = form_->isVisible();
    };
    QTest::mouseClick(LoadButton(), Qt::LeftButton);
    QVERIFY(!closedAtOnce);
    QVERIFY(visibleDuring);
    QVERIFY(vintrel::test::WaitForCommandEnd(*form_));
    QTRY_VERIFY(!form_->isVisible());
    QVERIFY(PortIsFree());
    QVERIFY(sim_->Report().Packets.size() <= kHeldPacket + 1);
  }

  // Input during a download is dropped, not carried out after it: a replayed "2. Load" would
  // load the modem a second time. The same input after the download does its work.
  void InputDuringTheDownloadIsDropped_data() {
    QTest::addColumn<Input>("input");
    QTest::newRow("click on 2. Load") << Input::ClickLoad;
    QTest::newRow("space on 2. Load") << Input::SpaceOnLoad;
    QTest::newRow("click on Log Packets") << Input::ClickLogPackets;
  }

  void InputDuringTheDownloadIsDropped() {
    QFETCH(Input, input);
    Make();
    LoadButton()->setFocus();
    LoadUpToTheHeldPacket();
    Send(input);
    QCoreApplication::processEvents();
    QVERIFY2(form_->CommandRunning(), "the input reached the window while the download ran");
    sim_->Reply({0xAA});
    QVERIFY(vintrel::test::WaitForCommandEnd(*form_));
    // Anything still queued is handed out now; a replayed input would start a command here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!form_->CommandRunning());
    QCOMPARE(Log(), kOneRun);
    QVERIFY(!LogPacketsBox()->isChecked());
    QCOMPARE(sim_->Report().Packets.size(), kPacketsPerRun);
    QVERIFY(PortIsFree());
    QVERIFY(messages_.isEmpty());
    QVERIFY(errors_.isEmpty());

    // Now, with no download running, the same input is carried out; the simulator answers at
    // once this time.
    sim_->SetScript(SimScript());
    Send(input);
    QCoreApplication::processEvents();
    QVERIFY(vintrel::test::WaitForCommandEnd(*form_));
    if (input == Input::ClickLogPackets) {
      QVERIFY(LogPacketsBox()->isChecked());
      QCOMPARE(Log(), kOneRun);
    } else {
      QCOMPARE(Log(), kOneRun + kOneRun);
      QCOMPARE(sim_->Report().Packets.size(), 2 * kPacketsPerRun);
    }
  }
};

QTEST_MAIN(LoadThroughWindowTest)
#include "LoadThroughWindow_test.moc"
