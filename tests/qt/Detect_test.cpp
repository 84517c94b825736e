// "1. Detect" clicked in the Qt window: what the combo box shows, and a click that comes while
// the scan holds the window's thread.
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

#include "MainWindow.h"
#include "WindowTest.h"
#include "support/FakeDeviceSource.h"

using vintrel::DetectedPort;
using vintrel::DeviceClass;
using vintrel::test::Device;
using vintrel::test::FakeDeviceSource;
using Devices = std::vector<DetectedPort>;

using vintrel::test::Lines;

namespace {

const DetectedPort kBoot =
    Device("ttyUSB0", "Balong USB boot", {"USB\\VID_12D1&PID_1443&REV_0000", "USB\\VID_12D1&PID_1443"});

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
  int sourcesMade_ = 0;
  std::function<void()> whileScanning_;

  void Click() { QTest::mouseClick(detect_, Qt::LeftButton); }

  // A click on "Log Packets" that waits in the event queue, as input does while the window's
  // thread is busy.
  void QueueClickOnLogPackets() {
    auto* box = form_->findChild<QCheckBox*>("Debug");
    const QPointF at = box->rect().center();
    const QPointF global = box->mapToGlobal(at);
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
    auto services = MainWindowServices::System();
    services.MakeDeviceSource = [this] {
      ++sourcesMade_;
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

  // A click that reaches the window while the scan holds its thread is dropped, as during a
  // load. The same click with the window idle is carried out.
  void InputDuringAScanIsDropped() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* box = form_->findChild<QCheckBox*>("Debug");
    whileScanning_ = [this] { QueueClickOnLogPackets(); };
    Click();
    // Anything still queued is handed out now; a click kept for later would tick the box here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(sourcesMade_, 1);
    QVERIFY(!box->isChecked());

    QueueClickOnLogPackets();
    QTRY_VERIFY(box->isChecked());
  }

  void AnEmptyScanLeavesNoShownText() {
    ports_ = {kBoot};
    Click();
    QCOMPARE(list_->currentText(), QString("ttyUSB0 - Balong USB boot [BOOT_3G]"));
    ports_.clear();

    Click();

    QCOMPARE(list_->count(), 0);
    QCOMPARE(list_->currentIndex(), -1);
    QCOMPARE(list_->currentText(), QString());
    QCOMPARE(Lines(*memo_).mid(0, 2), QStringList({"Поиск устройств:", ""}));
  }
};

QTEST_MAIN(DetectTest)
#include "Detect_test.moc"
