// A port that cannot be used: the message box keeps its text, and the reason with its fix sits
// in the box's details.
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <system_error>

#include "MessageBoxes.h"
#include "MainWindow.h"
#include "WindowTest.h"
#include "support/FakeDeviceSource.h"
#include "support/TempLoaderFile.h"

using vintrel::test::LoaderHeader;
using vintrel::test::TempFile;

namespace {

struct Shown {
  QString text;
  QString details;
};

const char* const kMissingEntry = "vintrel-no-such-port - USB modem [BOOT_3G]";
const vintrel::DetectedPort kMissingPort = vintrel::test::ListedPort("vintrel-no-such-port", "USB modem", true);

}  // namespace

class PortFailureTest : public QObject {
  Q_OBJECT

 private:
  QList<Shown> plain_;
  QList<Shown> detailed_;
  QStringList errors_;

  // The window as the user has it, with the real serial port; only the boxes are caught.
  std::unique_ptr<MainWindow> Make(bool catchDetailed) {
    MainWindowServices services;
    services.ShowMessageBox = [this](QWidget&, const QString& text) { plain_ << Shown{text, {}}; };
    if (catchDetailed) {
      services.ShowDetailedMessageBox = [this](QWidget&, const QString& text, const QString& details) {
        detailed_ << Shown{text, details};
      };
    }
    services.ShowErrorBox = [this](QWidget&, const QString& text) { errors_ << text; };
    return std::make_unique<MainWindow>(std::move(services));
  }

  static void LoadFrom(MainWindow& form, const vintrel::DetectedPort& port, const std::string& loaderPath) {
    form.AddPort(port);
    form.SelectPort(0);
    form.findChild<QLineEdit*>("LoaderFileName")->setText(QString::fromStdString(loaderPath));
    QTest::mouseClick(form.findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QVERIFY(vintrel::test::WaitForCommandEnd(form));
  }

  static QString LastLogLine(MainWindow& form) {
    const QStringList lines = form.findChild<QPlainTextEdit*>("Memo1")->toPlainText().split('\n');
    return lines.isEmpty() ? QString() : lines.last();
  }

 private slots:
  void init() {
    plain_.clear();
    detailed_.clear();
    errors_.clear();
  }

  void AMissingDeviceIsExplainedInTheDetails() {
    auto form = Make(true);
    TempFile file("usbloader.bin", LoaderHeader({{0, 0, 0, 0}}));
    LoadFrom(*form, kMissingPort, file.Path());

    QVERIFY(plain_.isEmpty());
    QCOMPARE(detailed_.size(), 1);
    QCOMPARE(detailed_[0].text, QString::fromUtf8("Ошибка открытия ") + kMissingEntry);
    const QString& details = detailed_[0].details;
    QVERIFY2(details.startsWith(QString::fromUtf8("Устройство /dev/vintrel-no-such-port не найдено")),
             qPrintable(details));
    // In the system's own words, in the language the desktop speaks.
    const std::string reason = "Сообщение системы: open: " + std::system_category().message(ENOENT);
    QVERIFY2(details.contains(QString::fromStdString(reason)), qPrintable(details));
    // The log is as it always was: the attempt is the last thing in it.
    QCOMPARE(LastLogLine(*form), QString::fromUtf8("Пытаемся открыть устройство /dev/vintrel-no-such-port ..."));
    QVERIFY(errors_.isEmpty());
    QVERIFY(!form->CommandRunning());
  }

  // A caller that replaced only the plain box must never meet a real modal box.
  void WithoutADetailedBoxThePlainOneGetsTheText() {
    auto form = Make(false);
    TempFile file("usbloader.bin", LoaderHeader({{0, 0, 0, 0}}));
    LoadFrom(*form, kMissingPort, file.Path());

    QCOMPARE(plain_.size(), 1);
    QCOMPARE(plain_[0].text, QString::fromUtf8("Ошибка открытия ") + kMissingEntry);
    QVERIFY(detailed_.isEmpty());
  }

  void TheBoxCarriesTheDetailsAsTheyStand_data() {
    QTest::addColumn<QString>("details");
    QTest::newRow("none") << QString();
    QTest::newRow("advice") << QString::fromUtf8("Нет прав на доступ к устройству /dev/ttyUSB0.\n"
                                                 "    sudo usermod -aG dialout $USER\n");
    QTest::newRow("markup") << QString("open: <b>Permission</b> &amp; denied");
  }

  void TheBoxCarriesTheDetailsAsTheyStand() {
    QFETCH(QString, details);
    const QString text = QString::fromUtf8("Ошибка открытия ttyUSB0 - <i>modem</i>");
    auto box = vintrel::MakeMessageBox(nullptr, text, details);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->detailedText(), details);
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->windowTitle(), QString("Vintrel"));
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
  }
};

QTEST_MAIN(PortFailureTest)
#include "PortFailure_test.moc"
