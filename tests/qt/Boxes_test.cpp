// The Qt window's two boxes: caption, icon, one OK button, plain text, and the details as they
// stand behind "Show Details...".
#include <QMessageBox>
#include <QtTest>

#include <memory>

#include "MessageBoxes.h"

class BoxesTest : public QObject {
  Q_OBJECT

 private slots:
  // A box without details takes an empty QString. The markup in the texts is meant to stay
  // literal, and icons are compared as ints.
  void Boxes_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("details");
    QTest::addColumn<int>("icon");
    QTest::newRow("message") << false << QString("Порт занят") << QString() << int(QMessageBox::NoIcon);
    QTest::newRow("message with advice") << false << QString("Ошибка открытия ttyUSB0 - <i>modem</i>")
                                         << QString(
                                                "Нет прав на доступ к устройству /dev/ttyUSB0.\n"
                                                "    sudo usermod -aG dialout $USER\n")
                                         << int(QMessageBox::NoIcon);
    QTest::newRow("message with markup in the details")
        << false << QString("Ошибка открытия ttyUSB0 - <i>modem</i>") << QString("open: <b>Permission</b> &amp; denied")
        << int(QMessageBox::NoIcon);
    QTest::newRow("error") << true << QString("<b>x</b>.") << QString() << int(QMessageBox::Critical);
  }

  // The error row goes through MakeErrorBox, which takes no details, so its expected details are
  // empty.
  void Boxes() {
    QFETCH(bool, error);
    QFETCH(QString, text);
    QFETCH(QString, details);
    QFETCH(int, icon);
    const auto box = error ? vintrel::MakeErrorBox(nullptr, text) : vintrel::MakeMessageBox(nullptr, text, details);
    QCOMPARE(box->windowTitle(), QString("Vintrel"));
    QCOMPARE(int(box->icon()), icon);
    // Exactly one standard button, OK; no Cancel and no others.
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->text(), text);
    // With PlainText, "<i>modem</i>" and "&amp;" must be shown as typed, not rendered.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->detailedText(), details);
  }
};

QTEST_MAIN(BoxesTest)
#include "Boxes_test.moc"
