// The Qt window's log pane and port list as the model drives them: a line per block of the
// pane, the newest line in view, and a combo box that selects nothing by itself.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include <memory>
#include <string>

#include "MainWindow.h"
#include "WindowTest.h"

using vintrel::test::Lines;

class LogPaneTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> form_;
  QPlainTextEdit* memo_ = nullptr;
  QComboBox* list_ = nullptr;

 private slots:
  void init() {
    form_ = std::make_unique<MainWindow>();
    memo_ = form_->findChild<QPlainTextEdit*>("Memo1");
    list_ = form_->findChild<QComboBox*>("ComboBox1");
  }
  void cleanup() { form_.reset(); }

  // The pane starts with one empty block: the first line takes it, an empty first entry too.
  void Entries_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("first entry on the first line") << QStringList{"one"} << QStringList{"one"};
    QTest::newRow("an empty first entry is a line") << QStringList{"", "x"} << QStringList{"", "x"};
    QTest::newRow("CR LF inside, an empty last entry")
        << QStringList{"one", "two\r\nthree", ""} << QStringList{"one", "two", "three", ""};
  }

  void Entries() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, lines);
    for (const QString& entry : entries) form_->Model().AppendLog(entry.toStdString());
    QCOMPARE(Lines(*memo_), lines);
  }

  void TheViewFollowsTheNewestLine() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    for (int i = 0; i < 200; ++i) form_->Model().AppendLog("line " + std::to_string(i));
    form_->Model().AppendLog("two\r\nlines");
    QCoreApplication::processEvents();
    QScrollBar* scroll = memo_->verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());
    const QTextBlock last = memo_->document()->lastBlock();
    QCOMPARE(last.text(), QString("lines"));
    QVERIFY(memo_->viewport()->rect().contains(memo_->cursorRect(QTextCursor(last)).center()));
  }

  void ClearLogLeavesAnEmptyPane() {
    form_->Model().AppendLog("one");
    for (int i = 0; i < 2; ++i) {
      QTest::mouseClick(form_->findChild<QPushButton*>("ClearLogButton"), Qt::LeftButton);
      QCOMPARE(memo_->toPlainText(), QString());
      QCOMPARE(memo_->document()->blockCount(), 1);
    }
    form_->Model().AppendLog("next");
    QCOMPARE(Lines(*memo_), QStringList{"next"});
  }

  void ShowingPortsSelectsNothing() {
    // QComboBox would select the first entry added to an empty list.
    const std::string entries[] = {"/dev/ttyS0 - Serial", "/dev/ttyUSB0 - modem [BOOT_3G]"};
    form_->ShowPorts(entries);
    QCOMPARE(list_->count(), 2);
    QCOMPARE(form_->SelectedPort(), -1);
    QCOMPARE(list_->currentText(), QString());
    QCOMPARE(list_->itemText(1), QString("/dev/ttyUSB0 - modem [BOOT_3G]"));
    form_->SelectPort(1);
    QCOMPARE(list_->currentText(), QString("/dev/ttyUSB0 - modem [BOOT_3G]"));
    form_->SelectPort(7);
    QCOMPARE(form_->SelectedPort(), -1);
    QCOMPARE(list_->currentText(), QString());
  }

  void AnEmptyListBlanksItsText() {
    const std::string entries[] = {"/dev/ttyS0 - Serial"};
    form_->ShowPorts(entries);
    form_->SelectPort(0);
    form_->ShowPorts({});
    QCOMPARE(list_->count(), 0);
    QCOMPARE(form_->SelectedPort(), -1);
    QCOMPARE(list_->currentText(), QString());
  }
};

QTEST_MAIN(LogPaneTest)
#include "LogPane_test.moc"
