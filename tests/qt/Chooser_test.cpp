// The loader file chooser behind "...": how it is set up, confirm and cancel.
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <optional>

#include "MainWindow.h"

namespace {

// What the chooser looked like when it was run.
struct ChooserSetup {
  QString directory;
  QStringList filters;
  QString selectedFilter;
  // These defaults are the opposite of what the tests expect, so a run whose dialog never set its
  // mode fails the comparison.
  QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
  QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
  // Text of the dialog's "fileNameEdit" line edit; it stays empty if the dialog has no such child.
  QString presetName;
  QString objectName;
};

}  // namespace

class ChooserTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> form_;
  QLineEdit* path_ = nullptr;
  std::optional<QString> answer_;  // what the next run of the chooser returns
  // One entry per run of the chooser, in the order of the clicks.
  QList<ChooserSetup> runs_;
  // The tests change the process's working directory; cleanup restores it so that later tests
  // start where they began.
  QString savedCwd_;

  // The "..." button runs the chooser through services.RunFileDialog, so each call adds one entry
  // to runs_.
  void Click() { QTest::mouseClick(form_->findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton); }

 private slots:
  void init() {
    savedCwd_ = QDir::currentPath();
    runs_.clear();
    answer_.reset();
    MainWindowServices services;
    // Stands in for showing the dialog: it records the dialog's setup as it is when run, then
    // returns answer_, where nullopt means cancel.
    services.RunFileDialog = [this](QFileDialog& dialog) -> std::optional<QString> {
      ChooserSetup setup;
      setup.directory = dialog.directory().absolutePath();
      setup.filters = dialog.nameFilters();
      setup.selectedFilter = dialog.selectedNameFilter();
      setup.fileMode = dialog.fileMode();
      setup.acceptMode = dialog.acceptMode();
      setup.objectName = dialog.objectName();
      if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) setup.presetName = name->text();
      runs_ << setup;
      return answer_;
    };
    form_ = std::make_unique<MainWindow>(std::move(services));
    path_ = form_->findChild<QLineEdit*>("LoaderFileName");
  }
  void cleanup() {
    form_.reset();
    QDir::setCurrent(savedCwd_);
  }

  // Three runs: cancel in first, choose boot.bin in second, then run again in first. The third run
  // must start in first again, which shows the folder comes from the current directory at the
  // click and not from the last chosen file.
  void TheChooserStartsInTheCurrentFolderWithTheLoaderFilter() {
    QTemporaryDir first;
    QTemporaryDir second;
    QDir::setCurrent(first.path());
    Click();
    QDir::setCurrent(second.path());
    answer_ = second.filePath("boot.bin");
    Click();
    // Read at the moment of the click, and the last choice is not offered again.
    QDir::setCurrent(first.path());
    Click();
    QCOMPARE(runs_.size(), 3);
    // Canonical paths are compared so that two spellings of the same temporary folder, such as one
    // reached through a symlink, still match.
    const QStringList folders = {QDir(first.path()).canonicalPath(), QDir(second.path()).canonicalPath(),
                                 QDir(first.path()).canonicalPath()};
    for (int i = 0; i < runs_.size(); ++i) {
      const ChooserSetup& setup = runs_[i];
      QCOMPARE(QDir(setup.directory).canonicalPath(), folders[i]);
      QCOMPARE(setup.filters, QStringList{"Loader files (*.bin)"});
      QCOMPARE(setup.selectedFilter, QString("Loader files (*.bin)"));
      QCOMPARE(setup.fileMode, QFileDialog::ExistingFile);
      QCOMPARE(setup.acceptMode, QFileDialog::AcceptOpen);
      // The name field is preset to "*.bin" on every run, even right after boot.bin was chosen.
      QCOMPARE(setup.presetName, QString("*.bin"));
      QCOMPARE(setup.objectName, QString("OpenDialog1"));
    }
  }

  void ConfirmShowsTheFullPath() {
    QTemporaryDir folder;
    answer_ = folder.filePath("usbloader.bin");
    Click();
    // The chosen path is shown with native separators, and the model holds that same string.
    QCOMPARE(path_->text(), QDir::toNativeSeparators(folder.filePath("usbloader.bin")));
    QCOMPARE(form_->Model().LoaderPath(), QDir::toNativeSeparators(folder.filePath("usbloader.bin")).toStdString());
    QCOMPARE(form_->findChild<QPlainTextEdit*>("Memo1")->toPlainText(), QString());
  }

  void CancelKeepsTheEarlierPath_data() {
    QTest::addColumn<QString>("earlier");
    QTest::newRow("nothing chosen yet") << QString();
    QTest::newRow("a path chosen before") << QString("/srv/fw/boot.bin");
  }

  // With an earlier path, the first click chooses it. The cancelling click must then leave the
  // field as it was, empty or not, and write nothing to the log.
  void CancelKeepsTheEarlierPath() {
    QFETCH(QString, earlier);
    if (!earlier.isEmpty()) {
      answer_ = earlier;
      Click();
    }
    answer_.reset();
    Click();
    QCOMPARE(path_->text(), earlier);
    QCOMPARE(form_->findChild<QPlainTextEdit*>("Memo1")->toPlainText(), QString());
  }
};

QTEST_MAIN(ChooserTest)
#include "Chooser_test.moc"
