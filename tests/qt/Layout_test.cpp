// The window as designed: every control where it belongs, with its caption and settings.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include "MainWindow.h"

class LayoutTest : public QObject {
  Q_OBJECT

 private:
  // A new window for every test, built in init and dropped in cleanup.
  std::unique_ptr<MainWindow> form_;

  // Searches all descendants of the window by object name and returns nullptr when none matches or
  // the type differs.
  template <typename W>
  W* Find(const char* name) {
    return form_->findChild<W*>(QString::fromLatin1(name));
  }

 private slots:
  void init() { form_ = std::make_unique<MainWindow>(); }
  void cleanup() { form_.reset(); }

  // Size, minimum and maximum are all equal, which is what fixes the size.
  void TheWindowOpensWhereDesignedAtAFixedSize() {
    QCOMPARE(form_->objectName(), QString("Form1"));
    QCOMPARE(form_->pos(), QPoint(335, 156));
    QCOMPARE(form_->size(), QSize(712, 593));
    QCOMPARE(form_->minimumSize(), QSize(712, 593));
    QCOMPARE(form_->maximumSize(), QSize(712, 593));
    QCOMPARE(form_->font().family(), QString("MS Sans Serif"));
    QCOMPARE(form_->font().pixelSize(), 11);
    QVERIFY(!form_->windowIcon().isNull());
  }

  // Neither maximising nor resize may change the size, and the window must not be left flagged as
  // maximised.
  void MaximisingKeepsTheSize() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->showMaximized();
    QCoreApplication::processEvents();
    QCOMPARE(form_->size(), QSize(712, 593));
    QVERIFY(!(form_->windowState() & Qt::WindowMaximized));
    form_->resize(900, 700);
    QCOMPARE(form_->size(), QSize(712, 593));
  }

  // Each row gives the exact Qt class name, the shown text and the geometry relative to the
  // widget's parent.
  void Controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");
    // Positions are in the window's client area, WebBrowser1's inside GroupBox1.
    QTest::newRow("Label1") << "Label1"
                            << "QLabel"
                            << "COM #:" << QRect(8, 14, 44, 13);
    QTest::newRow("Image1") << "Image1"
                            << "QLabel"
                            << "" << QRect(576, 8, 128, 128);
    QTest::newRow("Label2") << "Label2"
                            << "QLabel"
                            << "Loader: " << QRect(8, 43, 48, 13);
    QTest::newRow("SpeedButton1") << "SpeedButton1"
                                  << "QToolButton"
                                  << "..." << QRect(448, 40, 23, 22);
    QTest::newRow("Memo1") << "Memo1"
                           << "QPlainTextEdit"
                           << "" << QRect(8, 264, 697, 265);
    QTest::newRow("Button1") << "Button1"
                             << "QPushButton"
                             << "Debug" << QRect(8, 536, 75, 25);
    QTest::newRow("ComboBox1") << "ComboBox1"
                               << "QComboBox"
                               << "" << QRect(56, 10, 417, 21);
    QTest::newRow("Detect") << "Detect"
                            << "QPushButton"
                            << "1. Detect" << QRect(480, 8, 75, 25);
    QTest::newRow("LoaderFileName") << "LoaderFileName"
                                    << "QLineEdit"
                                    << "" << QRect(56, 40, 385, 21);
    QTest::newRow("Button2") << "Button2"
                             << "QPushButton"
                             << "2. Load" << QRect(480, 40, 75, 25);
    QTest::newRow("ProgressBar1") << "ProgressBar1"
                                  << "QProgressBar"
                                  << "" << QRect(8, 568, 697, 17);
    QTest::newRow("ClearLogButton") << "ClearLogButton"
                                    << "QPushButton"
                                    << "Clear Log" << QRect(640, 232, 67, 25);
    QTest::newRow("GroupBox1") << "GroupBox1"
                               << "QGroupBox"
                               << "About" << QRect(8, 72, 545, 185);
    QTest::newRow("WebBrowser1") << "WebBrowser1"
                                 << "QTextBrowser"
                                 << "" << QRect(8, 16, 529, 161);
    QTest::newRow("Debug") << "Debug"
                           << "QCheckBox"
                           << "Log Packets" << QRect(616, 536, 89, 17);
  }

  // The name must match exactly one widget anywhere under the window, and the class name must be
  // exactly the expected one, so a subclass would fail. The shown text is read in the way that
  // fits the widget's type; an empty caption means a widget with no text, such as the picture in
  // Image1 or the empty log.
  void Controls() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);
    const auto matches = form_->findChildren<QWidget*>(name);
    QCOMPARE(matches.size(), 1);
    QWidget* widget = matches.first();
    QCOMPARE(QString(widget->metaObject()->className()), kind);
    QCOMPARE(widget->geometry(), geometry);
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget)) shown = box->title();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) shown = edit->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) shown = memo->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) shown = combo->currentText();
    QCOMPARE(shown, caption);
  }

  // children() lists only direct children, in the order they were created, which is the stacking
  // order. WebBrowser1 is absent because its parent is GroupBox1, as the last check confirms.
  void ControlsStackInTheDesignedOrder() {
    QStringList order;
    for (QObject* child : form_->children()) {
      if (child->isWidgetType()) order << child->objectName();
    }
    QCOMPARE(order,
             QStringList({"Label1", "Image1", "Label2", "SpeedButton1", "Memo1", "Button1", "ComboBox1", "Detect",
                          "LoaderFileName", "Button2", "ProgressBar1", "ClearLogButton", "GroupBox1", "Debug"}));
    QCOMPARE(Find<QTextBrowser>("WebBrowser1")->parentWidget(), Find<QGroupBox>("GroupBox1"));
  }

  // Goes once around the focus chain from Memo1 back to Memo1 and keeps the widgets that Tab can
  // reach: enabled, taking Tab focus and visible within the window. Button1 drops out because it
  // is disabled, and SpeedButton1 and ProgressBar1 because they take no focus.
  void TabOrderSkipsWhatTakesNoFocus() {
    QStringList order;
    QWidget* widget = Find<QWidget>("Memo1");
    do {
      if (widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(form_.get())) {
        order << widget->objectName();
      }
      widget = widget->nextInFocusChain();
    } while (widget != Find<QWidget>("Memo1"));
    QCOMPARE(order, QStringList({"Memo1", "ComboBox1", "Detect", "LoaderFileName", "Button2", "ClearLogButton",
                                 "WebBrowser1", "Debug"}));
    QCOMPARE(Find<QToolButton>("SpeedButton1")->focusPolicy(), Qt::NoFocus);
    QCOMPARE(Find<QProgressBar>("ProgressBar1")->focusPolicy(), Qt::NoFocus);
  }

  void SettingsOfTheControls() {
    QVERIFY(!Find<QPushButton>("Button1")->isEnabled());
    QCOMPARE(Find<QLabel>("Label1")->font().bold(), true);
    QCOMPARE(Find<QLabel>("Label2")->font().bold(), true);
    QCOMPARE(Find<QLabel>("Image1")->pixmap().size(), QSize(128, 128));

    auto* memo = Find<QPlainTextEdit>("Memo1");
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memo->font().family(), QString("Courier New"));
    QCOMPARE(memo->font().pixelSize(), 15);
    // The log and the path field share the window's background colour as their base, so read-only
    // fields do not look editable.
    QCOMPARE(memo->palette().color(QPalette::Base), form_->palette().color(QPalette::Window));

    auto* combo = Find<QComboBox>("ComboBox1");
    QVERIFY(!combo->isEditable());
    QCOMPARE(combo->count(), 0);
    QCOMPARE(combo->currentIndex(), -1);

    auto* path = Find<QLineEdit>("LoaderFileName");
    QVERIFY(path->isReadOnly());
    QCOMPARE(path->palette().color(QPalette::Base), form_->palette().color(QPalette::Window));

    auto* bar = Find<QProgressBar>("ProgressBar1");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(bar->orientation(), Qt::Horizontal);

    QVERIFY(!Find<QCheckBox>("Debug")->isChecked());
    QVERIFY(Find<QTextBrowser>("WebBrowser1")->openExternalLinks());
  }

  // VINTREL_EXPECTED_CAPTION comes from the build, so the version in the caption is not written
  // out here.
  void TheCaptionNamesTheProgramAndItsVersion() { QCOMPARE(form_->windowTitle(), QString(VINTREL_EXPECTED_CAPTION)); }

  // Neither a mouse click nor Space on the focused button may emit clicked while Button1 is
  // disabled.
  void TheDisabledButtonCannotBeClicked() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* button = Find<QPushButton>("Button1");
    QSignalSpy clicks(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(clicks.count(), 0);
  }

  // ShowPorts fills the combo box; choosing an entry and ticking the box must leave the log empty,
  // while the window still reports both choices.
  void ChoosingAPortOrTickingTheOptionWritesNothing() {
    const std::string entries[] = {"/dev/ttyUSB0 - modem", "/dev/ttyUSB1 - modem"};
    form_->ShowPorts(entries);
    Find<QComboBox>("ComboBox1")->setCurrentIndex(1);
    Find<QCheckBox>("Debug")->setChecked(true);
    QCOMPARE(Find<QPlainTextEdit>("Memo1")->toPlainText(), QString());
    QVERIFY(form_->LogPacketsTicked());
    QCOMPARE(form_->SelectedPort(), 1);
  }
};

// Creates the application and runs every private slot, with init and cleanup around each test
// slot.
QTEST_MAIN(LayoutTest)
#include "Layout_test.moc"
