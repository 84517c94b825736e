// "1. Detect" through the real window: the port list, its preselection and the log.
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QThread>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

#include "MainWindow.h"
#include "WindowTest.h"
#include "support/FakeDeviceSource.h"

using vintrel::DeviceClass;
using vintrel::DetectedPort;
using vintrel::test::Device;
using vintrel::test::FakeDeviceSource;
using Devices = std::vector<DetectedPort>;

// Lets the device lists travel as QTest data columns in ListsSelectsAndLogs.
Q_DECLARE_METATYPE(Devices)

using vintrel::test::Lines;

namespace {

// Every item's text in list order, so a whole list can be compared at once.
QStringList Items(const QComboBox& box) {
  QStringList items;
  for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
  return items;
}

// Only kBoot's ids lead to the "[BOOT_3G]" tag in the expected lines; the other three devices are
// untagged in every row.
const DetectedPort kGnss = Device("ttyACM0", "u-blox GNSS receiver", {"USB\\VID_1546&PID_01A8&MI_00"});
const DetectedPort kUart = Device("ttyS0", "serial", {"ACPI\\PNP0501", "*PNP0501"});
const DetectedPort kBoot =
    Device("ttyUSB0", "Balong USB boot", {"USB\\VID_12D1&PID_1443&REV_0000", "USB\\VID_12D1&PID_1443"});
const DetectedPort kModem = Device("ttyACM1", "Mobile Modem", {"USB\\VID_12D1&PID_1506&MI_00"});

}  // namespace

class DetectTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> form_;
  QComboBox* list_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QPushButton* detect_ = nullptr;
  Devices modems_;
  Devices ports_;
  // One per Detect click, since each click asks the factory for a fresh source.
  int sourcesMade_ = 0;
  // Runs inside the factory, that is, while the window's thread is handling the Detect click.
  std::function<void()> whileScanning_;

  void Click() { QTest::mouseClick(detect_, Qt::LeftButton); }

  // A click on "Log Packets" that waits in the event queue, as input does while the window's
  // thread is busy.
  void QueueClickOnLogPackets() {
    auto* box = form_->findChild<QCheckBox*>("Debug");
    const QPointF at = box->rect().center();
    const QPointF global = box->mapToGlobal(at);
    // Posted, not sent: the press carries the left button as held and the release carries none,
    // and both wait in the queue until the event loop runs.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
      QCoreApplication::postEvent(box, new QMouseEvent(type, at, global, Qt::LeftButton, held, Qt::NoModifier));
    }
  }

 private slots:
  void init() {
    modems_.clear();
    ports_.clear();
    sourcesMade_ = 0;
    whileScanning_ = nullptr;
    // Real system services with only the device source replaced, so the log, the list and the
    // boxes behave as in the program.
    auto services = MainWindowServices::System();
    services.MakeDeviceSource = [this] {
      ++sourcesMade_;
      // Called before the fake is built, so a test can act in the middle of a scan.
      if (whileScanning_) whileScanning_();
      auto source = std::make_unique<FakeDeviceSource>();
      source->modems = modems_;
      source->ports = ports_;
      return source;
    };
    form_ = std::make_unique<MainWindow>(std::move(services));
    list_ = form_->findChild<QComboBox*>("ComboBox1");
    memo_ = form_->findChild<QPlainTextEdit*>("Memo1");
    detect_ = form_->findChild<QPushButton*>("Detect");
    QVERIFY(list_ && memo_ && detect_);
    QCOMPARE(detect_->text(), QString("1. Detect"));
  }
  void cleanup() { form_.reset(); }

  // A scan that holds the window longer than a frame: what was clicked meanwhile is dropped,
  // as during a load. The same click with the window idle is carried out.
  void InputDuringASlowScanIsDropped() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* box = form_->findChild<QCheckBox*>("Debug");
    // The 50 ms sleep keeps the window's thread busy past a frame while the posted click already
    // waits in the queue.
    whileScanning_ = [this] {
      QueueClickOnLogPackets();
      QThread::msleep(50);
    };
    Click();
    // Anything still queued is handed out now; a click kept for later would tick the box here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // One source made shows that Detect ran exactly once; the unticked box shows that the queued
    // click was dropped.
    QCOMPARE(sourcesMade_, 1);
    QVERIFY(!box->isChecked());

    // The same posted click with the window idle; QTRY_VERIFY keeps the event loop turning until
    // the click is delivered and ticks the box.
    QueueClickOnLogPackets();
    QTRY_VERIFY(box->isChecked());
  }

  void ListsSelectsAndLogs_data() {
    QTest::addColumn<Devices>("modems");
    QTest::addColumn<Devices>("ports");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("deviceLines");

    QTest::newRow("no devices") << Devices{} << Devices{} << QStringList{} << -1 << QStringList{};
    // Modems come before ports in the list. Each device's log line is followed by its ids,
    // indented eight spaces. The boot port, third in the list, is preselected at index 2.
    QTest::newRow("boot modem after other ports")
        << Devices{kGnss} << Devices{kUart, kBoot}
        << QStringList{"ttyACM0 - u-blox GNSS receiver", "ttyS0 - serial", "ttyUSB0 - Balong USB boot [BOOT_3G]"} << 2
        << QStringList{"ttyACM0 - u-blox GNSS receiver",
                       "        USB\\VID_1546&PID_01A8&MI_00",
                       "ttyS0 - serial",
                       "        ACPI\\PNP0501",
                       "        *PNP0501",
                       "ttyUSB0 - Balong USB boot [BOOT_3G]",
                       "        USB\\VID_12D1&PID_1443&REV_0000",
                       "        USB\\VID_12D1&PID_1443"};
    // The modem at index 0 is preselected even though a boot port follows it.
    QTest::newRow("a modem comes first and wins over a later boot port")
        << Devices{kModem} << Devices{kBoot}
        << QStringList{"ttyACM1 - Mobile Modem", "ttyUSB0 - Balong USB boot [BOOT_3G]"} << 0
        << QStringList{"ttyACM1 - Mobile Modem", "        USB\\VID_12D1&PID_1506&MI_00",
                       "ttyUSB0 - Balong USB boot [BOOT_3G]", "        USB\\VID_12D1&PID_1443&REV_0000",
                       "        USB\\VID_12D1&PID_1443"};
    // A port with no boot ids fills the list, but nothing is selected, so the index is -1.
    QTest::newRow("nothing to preselect") << Devices{} << Devices{kUart} << QStringList{"ttyS0 - serial"} << -1
                                          << QStringList{"ttyS0 - serial", "        ACPI\\PNP0501", "        *PNP0501"};
  }

  void ListsSelectsAndLogs() {
    QFETCH(Devices, modems);
    QFETCH(Devices, ports);
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    QFETCH(QStringList, deviceLines);
    modems_ = modems;
    ports_ = ports;

    Click();

    QCOMPARE(Items(*list_), items);
    QCOMPARE(list_->currentIndex(), selected);
    // With nothing selected, the combo's current text is empty rather than its first item.
    QCOMPARE(list_->currentText(), selected < 0 ? QString() : items[selected]);
    QCOMPARE(form_->SelectedPort(), selected);
    // The whole log: the heading, a blank line, the device lines and a closing blank line.
    QStringList lines{"Поиск устройств:", ""};
    lines << deviceLines << "";
    QCOMPARE(Lines(*memo_), lines);
  }

  void TwiceGivesTheSameListAndLogsBothRuns() {
    modems_ = {kGnss};
    ports_ = {kBoot};
    Click();
    const QStringList items = Items(*list_);
    const QStringList once = Lines(*memo_);
    // Moves the selection off the boot port; the second scan must preselect it again at index 1.
    list_->setCurrentIndex(0);  // the user picked another port meanwhile

    Click();

    QCOMPARE(sourcesMade_, 2);
    QCOMPARE(Items(*list_), items);
    QCOMPARE(list_->currentIndex(), 1);
    // The log is not cleared between scans, so both runs' lines appear back to back.
    QCOMPARE(Lines(*memo_), once + once);
  }

  void AnEmptyScanLeavesNoShownText() {
    ports_ = {kBoot};
    Click();
    QCOMPARE(list_->currentText(), QString("ttyUSB0 - Balong USB boot [BOOT_3G]"));
    ports_.clear();

    Click();

    // The empty second scan clears the list and also the shown text left over from the earlier
    // selection.
    QCOMPARE(list_->count(), 0);
    QCOMPARE(list_->currentIndex(), -1);
    QCOMPARE(list_->currentText(), QString());
  }
};

QTEST_MAIN(DetectTest)
#include "Detect_test.moc"
