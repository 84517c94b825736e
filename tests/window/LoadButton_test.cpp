// "2. Load" through the real window: the listing, a broken file and its error box, and how the
// window behaves while a command runs.
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <stdexcept>

#include "session/ErrorBoxText.h"
#include "MessageBoxes.h"
#include "SystemServices.h"
#include "MainWindow.h"
#include "WindowTest.h"
#include "support/TempLoaderFile.h"

using vintrel::test::LoaderHeader;
using vintrel::test::TempFile;

using vintrel::test::Lines;

class LoadButtonTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> form_;
  QStringList messages_;
  QStringList errors_;
  // Runs inside the serial-port factory, partway through a Load, so a test can throw from there or
  // close the window mid-command.
  std::function<void()> whilePortIsMade_;

  // Builds a fresh window whose boxes only record their text and whose ports are the real system
  // ones, made after the hook.
  void Make() {
    MainWindowServices services;
    services.ShowMessageBox = [this](QWidget&, const QString& text) { messages_ << text; };
    services.ShowErrorBox = [this](QWidget&, const QString& text) { errors_ << text; };
    services.MakeSerialPort = [this] {
      if (whilePortIsMade_) whilePortIsMade_();
      return vintrel::MakeSystemSerialPort();
    };
    form_ = std::make_unique<MainWindow>(std::move(services));
  }

  // Sets the loader path, clicks "2. Load" and waits for the command to end.
  void Load(const std::string& path) {
    form_->findChild<QLineEdit*>("LoaderFileName")->setText(QString::fromStdString(path));
    QTest::mouseClick(form_->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QVERIFY(vintrel::test::WaitForCommandEnd(*form_));
  }

  QStringList Log() const { return Lines(*form_->findChild<QPlainTextEdit*>("Memo1")); }

 private slots:
  void init() {
    messages_.clear();
    errors_.clear();
    whilePortIsMade_ = nullptr;
    Make();
  }
  void cleanup() { form_.reset(); }

  void ListsTheLoaderAndEndsWithoutAPort() {
    // Three entries come before the terminator. The type-3 entry is left out of the listing, yet
    // the count line still reports three. No port is listed, so the command ends after the listing
    // without any box.
    auto bytes = LoaderHeader({{1, 0xA00, 0x10000, 0x100}, {3, 0x10, 0x20000, 0x200}, {2, 0xBEF, 0x30000, 0x300},
                               {0, 0, 0, 0}});
    TempFile file("usbloader.bin", bytes);
    Load(file.Path());
    QCOMPARE(Log(), QStringList({"Параметры загрузки:", "00000001. 00000A00 00010000 00000100",
                                 "00000002. 00000BEF 00030000 00000300", "Найдено 3 блока(ов) для загрузки.", ""}));
    QVERIFY(errors_.isEmpty());
    QVERIFY(messages_.isEmpty());
    QVERIFY(!form_->CommandRunning());
  }

  void AFileThatIsNoLoaderIsNamedWithoutItsFolder() {
    // Built with a different second argument to LoaderHeader, which the window rejects as no
    // loader; the line names boot.bin without its temporary folder.
    TempFile file("boot.bin", LoaderHeader({{0, 0, 0, 0}}, 0x00020001));
    Load(file.Path());
    QCOMPARE(Log(), QStringList({"Файл boot.bin не является загрузчиком usbloader."}));
    QVERIFY(errors_.isEmpty());
  }

  void NoPathOrNoFileDoesNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    // A path that does not exist, like an empty one, leaves the log empty and shows no box.
    QTest::newRow("missing") << QString("/nonexistent/vintrel/boot.bin");
  }

  void NoPathOrNoFileDoesNothing() {
    QFETCH(QString, path);
    Load(path.toStdString());
    QCOMPARE(form_->findChild<QPlainTextEdit*>("Memo1")->toPlainText(), QString());
    QVERIFY(errors_.isEmpty());
  }

  void AThreeByteFileGivesTheErrorBoxAndTheWindowGoesOn() {
    // Three bytes are too few for a header, so reading fails into one error box.
    TempFile broken("short.bin", {0x00, 0x00, 0x02});
    Load(broken.Path());
    QCOMPARE(errors_.size(), 1);
    QVERIFY(!errors_.first().isEmpty());
    // The shown text is already in ErrorBoxText's form, so passing it through again changes
    // nothing.
    QCOMPARE(QString::fromStdString(vintrel::ErrorBoxText(errors_.first().toStdString())), errors_.first());
    QCOMPARE(form_->findChild<QPlainTextEdit*>("Memo1")->toPlainText(), QString());
    QVERIFY(!form_->CommandRunning());

    // Usable afterwards: the next command runs normally.
    TempFile good("good.bin", LoaderHeader({{0, 0, 0, 0}}));
    Load(good.Path());
    QCOMPARE(Log(), QStringList({"Параметры загрузки:", "Найдено 0 блока(ов) для загрузки.", ""}));
    // Still one: the good file added no box.
    QCOMPARE(errors_.size(), 1);
  }

  void AFileEndingInsideTheTableKeepsWhatWasListed() {
    auto bytes = LoaderHeader({{1, 0x400, 0x10000, 0x100}});
    // Cut to 60 bytes, inside the entry table after the first entry. That entry's line stays in
    // the log, the count line never comes, and one error box follows.
    bytes.resize(60);
    TempFile file("half.bin", bytes);
    Load(file.Path());
    QCOMPARE(Log(), QStringList({"Параметры загрузки:", "00000001. 00000400 00010000 00000100"}));
    QCOMPARE(errors_.size(), 1);
  }

  void ErrorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows trace one rule: a stop is appended unless the last character is at or below '.' in
    // byte order. '/' is 0x2F, just above '.' at 0x2E, so it gets one. '!' (0x21), ')' (0x29) and
    // '-' (0x2D) are below, so the text stays as it is. Cyrillic letters, encoded in bytes above
    // 0x7F, get one. An empty text stays empty.
    QTest::newRow("Cyrillic last letter") << "Не удалось прочитать файл" << "Не удалось прочитать файл.";
    QTest::newRow("Latin last letter") << "Read error" << "Read error.";
    QTest::newRow("digit") << "error 5" << "error 5.";
    QTest::newRow("slash sorts after the stop") << "/tmp/" << "/tmp/.";
    QTest::newRow("already a stop") << "Ошибка." << "Ошибка.";
    QTest::newRow("exclamation sorts before") << "Ошибка!" << "Ошибка!";
    QTest::newRow("hyphen sorts before") << "a-" << "a-";
    QTest::newRow("closing bracket sorts before") << "(x)" << "(x)";
    QTest::newRow("empty") << "" << "";
  }

  void ErrorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(vintrel::ErrorBoxText(message.toStdString())), shown);
  }

  void TheBoxesCarryTheTitleAndOneOkButton() {
    // Both boxes carry the title and a single Ok button; only the error box has the critical icon.
    const auto message = vintrel::MakeMessageBox(form_.get(), "Порт занят");
    QCOMPARE(message->windowTitle(), QString("Vintrel"));
    QCOMPARE(message->icon(), QMessageBox::NoIcon);
    QCOMPARE(message->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(message->text(), QString("Порт занят"));
    QCOMPARE(message->textFormat(), Qt::PlainText);

    const auto error = vintrel::MakeErrorBox(form_.get(), "<b>x</b>.");
    QCOMPARE(error->windowTitle(), QString("Vintrel"));
    QCOMPARE(error->icon(), QMessageBox::Critical);
    QCOMPARE(error->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // Plain text, so the markup in "<b>x</b>." is shown as written.
    QCOMPARE(error->textFormat(), Qt::PlainText);
  }

  void ShowMessageReachesTheMessageBox() {
    form_->ShowMessage("Не удалось открыть порт /dev/ttyUSB0");
    QCOMPARE(messages_, QStringList{"Не удалось открыть порт /dev/ttyUSB0"});
    QVERIFY(errors_.isEmpty());
  }

  void AnErrorFromThePlatformIsShownNotThrown() {
    // The factory throws. The exception's text reaches the error box with a stop appended, and the
    // command ends instead of the exception escaping the click.
    whilePortIsMade_ = [] { throw std::runtime_error("port factory failed"); };
    TempFile file("good.bin", LoaderHeader({{0, 0, 0, 0}}));
    Load(file.Path());
    QCOMPARE(errors_, QStringList{"port factory failed."});
    QVERIFY(!form_->CommandRunning());
  }

  void ACloseRequestDuringACommandWaitsForItsEnd() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    bool closedAtOnce = true;
    bool visibleDuring = false;
    whilePortIsMade_ = [&] {
      // close() during the command returns false and the window stays visible; the window closes
      // only once the command has ended.
      closedAtOnce = form_->close();
      visibleDuring = form_->isVisible();
    };
    TempFile file("good.bin", LoaderHeader({{0, 0, 0, 0}}));
    Load(file.Path());
    QVERIFY(!closedAtOnce);
    QVERIFY(visibleDuring);
    QVERIFY(!form_->isVisible());
    QVERIFY(!form_->CommandRunning());
  }
};

QTEST_MAIN(LoadButtonTest)
#include "LoadButton_test.moc"
