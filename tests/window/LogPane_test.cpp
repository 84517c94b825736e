// What the commands see of the window: the log pane, the progress bar and the port list.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include <memory>

#include "MainWindow.h"
#include "WindowTest.h"
#include "support/FakeDeviceSource.h"

using vintrel::test::Lines;

class LogPaneTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> form_;
  QPlainTextEdit* memo_ = nullptr;
  QProgressBar* bar_ = nullptr;

 private slots:
  void init() {
    form_ = std::make_unique<MainWindow>();
    memo_ = form_->findChild<QPlainTextEdit*>("Memo1");
    bar_ = form_->findChild<QProgressBar*>("ProgressBar1");
  }
  void cleanup() { form_.reset(); }

  void Entries_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("first entry on the first line") << QStringList{"one"} << QStringList{"one"};
    QTest::newRow("one, two joined by CR LF, empty") << QStringList{"one", "two\r\nthree", ""}
                                                      << QStringList{"one", "two", "three", ""};
    QTest::newRow("an empty first entry is a line") << QStringList{"", "x"} << QStringList{"", "x"};
    QTest::newRow("entry ending in CR LF") << QStringList{"a\r\n", "b"} << QStringList{"a", "", "b"};
    QTest::newRow("lone LF and lone CR") << QStringList{"a\nb\rc"} << QStringList{"a", "b", "c"};
    QTest::newRow("Cyrillic") << QStringList{"Загрузка окончена."} << QStringList{"Загрузка окончена."};
  }

  void Entries() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, lines);
    for (const QString& entry : entries) form_->AppendLog(entry.toStdString());
    QCOMPARE(Lines(*memo_), lines);
  }

  void TheViewFollowsTheNewestLine() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    for (int i = 0; i < 200; ++i) form_->AppendLog("line " + std::to_string(i));
    form_->AppendLog("two\r\nlines");
    QCoreApplication::processEvents();
    QScrollBar* scroll = memo_->verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());
    const QTextBlock last = memo_->document()->lastBlock();
    QCOMPARE(last.text(), QString("lines"));
    QVERIFY(memo_->viewport()->rect().contains(memo_->cursorRect(QTextCursor(last)).center()));
  }

  void ClearLogEmptiesTheLogOnly() {
    form_->AddPort(vintrel::test::ListedPort("/dev/ttyUSB0", "modem"));
    form_->SelectPort(0);
    form_->SetProgressMax(10);
    form_->SetProgressPosition(4);
    form_->findChild<QLineEdit*>("LoaderFileName")->setText("/tmp/a.bin");
    form_->AppendLog("one");
    form_->AppendLog("");
    QTest::mouseClick(form_->findChild<QPushButton*>("ClearLogButton"), Qt::LeftButton);
    QCOMPARE(memo_->toPlainText(), QString());
    QCOMPARE(form_->SelectedPort(), 0);
    QCOMPARE(bar_->value(), 4);
    QCOMPARE(form_->LoaderPath(), std::string("/tmp/a.bin"));
    // After clearing, the next entry starts on the first line again.
    form_->AppendLog("next");
    QCOMPARE(Lines(*memo_), QStringList{"next"});
  }

  void ClearLogOnAnEmptyLog() {
    QTest::mouseClick(form_->findChild<QPushButton*>("ClearLogButton"), Qt::LeftButton);
    QCOMPARE(memo_->toPlainText(), QString());
    QCOMPARE(memo_->document()->blockCount(), 1);
  }

  void AMaximumOfZeroShowsAnEmptyBar() {
    form_->SetProgressPosition(50);
    form_->SetProgressMax(0);
    // QProgressBar would animate as "busy" with a maximum of 0.
    QVERIFY(bar_->maximum() > bar_->minimum());
    QCOMPARE(bar_->value(), bar_->minimum());
    form_->StepProgress(1);
    QCOMPARE(bar_->value(), bar_->minimum());
  }

  void Progress_data() {
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("shown");
    QTest::newRow("within range") << 3 << 2 << 2;
    QTest::newRow("up to the maximum") << 3 << 3 << 3;
    QTest::newRow("past the maximum stays there") << 1 << 2 << 1;
    QTest::newRow("far past") << 2 << 50 << 2;
  }

  void Progress() {
    QFETCH(int, maximum);
    QFETCH(int, steps);
    QFETCH(int, shown);
    form_->SetProgressPosition(0);
    form_->SetProgressMax(maximum);
    for (int i = 0; i < steps; ++i) form_->StepProgress(1);
    QCOMPARE(bar_->maximum(), maximum);
    QCOMPARE(bar_->value(), shown);
  }

  void APositionOutOfRangeIsClamped() {
    form_->SetProgressMax(10);
    form_->SetProgressPosition(25);
    QCOMPARE(bar_->value(), 10);
    form_->SetProgressPosition(-3);
    QCOMPARE(bar_->value(), 0);
    form_->SetProgressPosition(8);
    form_->SetProgressMax(5);
    QCOMPARE(bar_->value(), 5);
  }

  void AddingAPortSelectsNothing() {
    // QComboBox would select the first entry added to an empty list.
    form_->AddPort(vintrel::test::ListedPort("/dev/ttyS0", "Serial"));
    form_->AddPort(vintrel::test::ListedPort("/dev/ttyUSB0", "modem", true));
    QCOMPARE(form_->PortCount(), 2);
    QCOMPARE(form_->SelectedPort(), -1);
    QCOMPARE(form_->findChild<QComboBox*>("ComboBox1")->currentText(), QString());
    QCOMPARE(form_->PortAt(-1), std::string());
    QCOMPARE(form_->PortAt(2), std::string());
    QCOMPARE(form_->PortAt(1), std::string("/dev/ttyUSB0 - modem [BOOT_3G]"));
    form_->SelectPort(1);
    form_->AddPort(vintrel::test::ListedPort("/dev/ttyUSB1", "modem"));
    QCOMPARE(form_->SelectedPort(), 1);
    form_->SelectPort(7);
    QCOMPARE(form_->SelectedPort(), -1);
  }

  void ClearingThePortListBlanksItsText() {
    form_->AddPort(vintrel::test::ListedPort("/dev/ttyS0", "Serial"));
    form_->SelectPort(0);
    form_->ClearPortList();
    QCOMPARE(form_->PortCount(), 0);
    QCOMPARE(form_->SelectedPort(), -1);
    QCOMPARE(form_->findChild<QComboBox*>("ComboBox1")->currentText(), QString());
  }
};

QTEST_MAIN(LogPaneTest)
#include "LogPane_test.moc"
