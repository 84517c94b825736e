// "1. Detect" and "2. Load" driving the real window's controls, with a fake machine behind them.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QLineEdit>
#include <QThread>
#include <QtTest>

#include <memory>

#include "MainWindow.h"
#include "WindowTest.h"
#include "support/FakeClock.h"
#include "support/FakeDeviceSource.h"
#include "support/FakeSerialPort.h"
#include "support/TempLoaderFile.h"

using vintrel::test::BorrowedClock;
using vintrel::test::BorrowedPort;
using vintrel::test::Device;
using vintrel::test::FakeClock;
using vintrel::test::FakeDeviceSource;
using vintrel::test::FakeSerialPort;
using vintrel::test::LoaderHeader;
using vintrel::test::TempFile;

namespace {

// The single hardware id of the second detected device; the detect test expects the window to tag
// that device "[BOOT_3G]" and preselect it.
const std::string kBootIds = "USB\\VID_12D1&PID_1443";

// What the factories handed out, kept alive after the command so the test can look at it.
struct Machine {
  FakeDeviceSource devices;
  FakeClock clock;
  // Built from the clock's address, so the clock must be declared above it, since members are
  // constructed in declaration order.
  FakeSerialPort port{&clock};
};

// Hands the window a DeviceSource it can own through unique_ptr, while the fake it forwards to
// stays in machine_. Each Detect therefore reads whatever ports the test put there.
class Borrowed : public vintrel::DeviceSource {
 public:
  explicit Borrowed(FakeDeviceSource& source) : source_(source) {}
  std::optional<std::vector<vintrel::DetectedPort>> PresentDevices(vintrel::DeviceClass c) override {
    return source_.PresentDevices(c);
  }

 private:
  FakeDeviceSource& source_;
};

}  // namespace

class CommandsTest : public QObject {
  Q_OBJECT

 private:
  // Made before the window in init and destroyed after it in cleanup, because every factory and
  // the message-box hook reach into it.
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<MainWindow> form_;
  QStringList messages_;
  QStringList errors_;
  // The three flags start at the opposite of what the failing-open test expects, so a message box
  // that never came cannot pass those checks.
  bool boxOnTheWindowThread_ = false;
  bool portOpenDuringBox_ = true;
  bool runningDuringBox_ = false;

  // Clicks the button with this object name and waits until the window reports the command's end;
  // a timeout fails the test through QVERIFY.
  void Click(const char* name) {
    QTest::mouseClick(form_->findChild<QPushButton*>(name), Qt::LeftButton);
    QVERIFY(vintrel::test::WaitForCommandEnd(*form_));
  }
  QComboBox* Ports() { return form_->findChild<QComboBox*>("ComboBox1"); }

 private slots:
  void init() {
    machine_ = std::make_unique<Machine>();
    messages_.clear();
    errors_.clear();
    MainWindowServices services;
    services.MakeDeviceSource = [this] { return std::make_unique<Borrowed>(machine_->devices); };
    services.MakeSerialPort = [this] { return std::make_unique<BorrowedPort>(machine_->port); };
    services.MakeClock = [this] { return std::make_unique<BorrowedClock>(machine_->clock); };
    // Records, at the moment the box is shown, which thread shows it, whether the port is still
    // open and whether the command still counts as running.
    services.ShowMessageBox = [this](QWidget&, const QString& text) {
      messages_ << text;
      boxOnTheWindowThread_ = QThread::currentThread() == qApp->thread();
      portOpenDuringBox_ = machine_->port.IsOpen();
      runningDuringBox_ = form_->CommandRunning();
    };
    services.ShowErrorBox = [this](QWidget&, const QString& text) { errors_ << text; };
    form_ = std::make_unique<MainWindow>(std::move(services));
  }
  // Window first: its services capture this and use machine_, so the machine must outlive it.
  void cleanup() {
    form_.reset();
    machine_.reset();
  }

  void DetectFillsTheListAndPreselectsTheBootPort() {
    machine_->devices.ports = std::vector{Device("ttyS0", "Serial port", {"ACPI\\PNP0501"}),
                                          Device("ttyUSB0", "USB modem", {kBootIds})};
    Click("Detect");
    QCOMPARE(Ports()->count(), 2);
    QCOMPARE(Ports()->itemText(0), QString("ttyS0 - Serial port"));
    QCOMPARE(Ports()->itemText(1), QString("ttyUSB0 - USB modem [BOOT_3G]"));
    QCOMPARE(Ports()->currentIndex(), 1);
    QCOMPARE(Ports()->currentText(), QString("ttyUSB0 - USB modem [BOOT_3G]"));
    QVERIFY(!form_->findChild<QPlainTextEdit*>("Memo1")->toPlainText().isEmpty());

    // A second scan rebuilds the list instead of adding to it.
    machine_->devices.ports = std::vector{Device("ttyS0", "Serial port", {"ACPI\\PNP0501"})};
    Click("Detect");
    QCOMPARE(Ports()->count(), 1);
    QVERIFY(errors_.isEmpty());
  }

  void APortThatCannotBeOpenedIsShownInTheMessageBox() {
    // Lists and selects the port directly instead of running Detect.
    form_->AddPort(vintrel::test::ListedPort("ttyUSB0", "USB modem", true));
    form_->SelectPort(0);
    // Makes opening fail. The window still tries once, by the /dev path built from the listed
    // name, and reports the failure in exactly one message box.
    machine_->port.openFailure = "busy";
    // A loader whose table holds only the zero terminator entry.
    TempFile file("usbloader.bin", LoaderHeader({{0, 0, 0, 0}}));
    form_->findChild<QLineEdit*>("LoaderFileName")->setText(QString::fromStdString(file.Path()));
    Click("Button2");
    QCOMPARE(machine_->port.openedPaths, std::vector<std::string>{"/dev/ttyUSB0"});
    QCOMPARE(messages_.size(), 1);
    // Shown by the window's thread while the worker waited for it, with nothing left open.
    QVERIFY(boxOnTheWindowThread_);
    QVERIFY(runningDuringBox_);
    QVERIFY(!portOpenDuringBox_);
    QVERIFY(errors_.isEmpty());
    QVERIFY(!form_->CommandRunning());
  }

  void ADownloadMovesTheBarAndEnds() {
    form_->AddPort(vintrel::test::ListedPort("ttyUSB0", "USB modem", true));
    form_->SelectPort(0);
    // One block of 3000 bytes: three data packets; the bar's maximum is whole KiB.
    auto bytes = LoaderHeader({{1, 3000, 0x30000, 0x100}, {0, 0, 0, 0}});
    bytes.resize(0x100 + 3000, 0x5A);
    TempFile file("usbloader.bin", bytes);
    FakeSerialPort* port = &machine_->port;
    // Five replies are queued, one for each write the test then expects: a header packet, the
    // three data packets and an end packet.
    for (int i = 0; i < 5; ++i) port->ArriveAfterWrite(1, {0xAA});
    form_->findChild<QLineEdit*>("LoaderFileName")->setText(QString::fromStdString(file.Path()));
    Click("Button2");
    const QString log = form_->findChild<QPlainTextEdit*>("Memo1")->toPlainText();
    QVERIFY2(log.endsWith("Загрузка окончена."), qPrintable(log));
    auto* bar = form_->findChild<QProgressBar*>("ProgressBar1");
    QCOMPARE(bar->maximum(), 2);
    QCOMPARE(bar->value(), 2);
    QCOMPARE(port->writes.size(), std::size_t{5});
    QVERIFY(!port->IsOpen());
    QVERIFY(errors_.isEmpty());
    QVERIFY(messages_.isEmpty());
  }
};

QTEST_MAIN(CommandsTest)
#include "Commands_test.moc"
