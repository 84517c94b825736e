// The real window in the QEMU guest, used as a person would on a real X server: a click on
// "1. Detect", a click on "..." and the loader's path typed into the file dialog, a click on
// "2. Load", then the window closed. Nothing of the window is replaced: the ports come from
// udev, the dialog and any box are the window's own (a box is noted and closed as a person
// would). Run as a desktop user, not root.
//
//   vintrel_window_user LOADER_FILE [--quiet | --await-return]
//
// Prints "port: <the selected entry>", the log (not with --quiet), "box: <text>" for every box,
// "load_ms N" and "load_cpu_ms N" (from the click on "2. Load" to "Загрузка окончена." in the
// log; the process's CPU time meanwhile, all threads), and "closing MS" (the wall clock in ms
// since 1970) just before the window is closed. With --await-return, the line the window adds
// after "Загрузка окончена." about the modem's return is awaited (up to 20 s) and printed as
// "return: <line>" before the close. Exit status 0 when the boot-mode port was preselected and the load ended with
// "Загрузка окончена." and no box.
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QCompleter>
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <cstdio>
#include <cstring>

#include "MainWindow.h"

namespace {

const QString kDone = QString::fromUtf8("Загрузка окончена.");

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int Fail(const char* what) {
  std::printf("vintrel_window_user: %s\n", what);
  std::fflush(stdout);
  return 1;
}

template <typename T>
T* Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(name);
  if (child == nullptr) {
    std::printf("vintrel_window_user: the window has no %s\n", name);
    std::exit(1);
  }
  return child;
}

bool LogEndsDone(const QPlainTextEdit& memo) {
  // The last entry, or the one before an empty last line.
  QTextBlock block = memo.document()->lastBlock();
  if (block.isValid() && block.text().isEmpty()) block = block.previous();
  return block.isValid() && block.text() == kDone;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quiet = argc == 3 && std::strcmp(argv[2], "--quiet") == 0;
  const bool awaitReturn = argc == 3 && std::strcmp(argv[2], "--await-return") == 0;
  if (argc < 2 || argc > 3 || (argc == 3 && !quiet && !awaitReturn)) {
    std::fprintf(stderr, "usage: vintrel_window_user LOADER_FILE [--quiet | --await-return]\n");
    return 2;
  }
  // Line by line: the stage stamps each line as it comes, and a driver killed for taking too
  // long still shows how far it got.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  const QString loader = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();

  MainWindow form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form, 20000)) return Fail("the window never showed");
  std::printf("shown\n");

  // What a person does with whatever comes up modal: the path typed into the file dialog and
  // Return; a box read and closed.
  QStringList boxes;
  bool typed = false;
  int dialogSteps = 0;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog != nullptr && dialog->isVisible()) {
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name == nullptr) {
        std::printf("vintrel_window_user: the file dialog has no file name field; closed\n");
        dialog->reject();
        return;
      }
      // One step a tick, as a person looks before the next key: the completion list the field
      // offers is put away, a field without the loader gets it pasted over whatever it holds
      // ("*.bin" at first; typed a key at a time, every "/" would walk the dialog into that
      // folder), and then Return opens the file.
      QWidget* popup = name->completer() != nullptr ? name->completer()->popup() : nullptr;
      if (++dialogSteps % 20 == 0) {
        std::printf("file dialog: still open after %d steps, its field says \"%s\"\n", dialogSteps,
                    qPrintable(name->text()));
      }
      if (popup != nullptr && popup->isVisible()) {
        QTest::keyClick(popup, Qt::Key_Escape);
      } else if (name->text() != loader && name->text() != QFileInfo(loader).fileName()) {
        if (!typed) std::printf("file dialog: pasting the loader's path\n");
        typed = true;
        name->setFocus();
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        name->insert(loader);
      } else {
        QTest::keyClick(name, Qt::Key_Return);
      }
    }
    // A box, modal or not, is read and closed.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (box == nullptr || !box->isVisible()) continue;
      boxes << box->text() + (box->informativeText().isEmpty() ? QString() : "\n" + box->informativeText());
      std::printf("box: %s\n", qPrintable(boxes.back()));
      box->done(0);
    }
  });
  // A person's pace: on a slow machine the dialog is still filling its list and offering
  // completions a moment after each key.
  watcher.start(300);

  QTest::mouseClick(Child<QPushButton>(form, "Detect"), Qt::LeftButton);
  const QString port = Child<QComboBox>(form, "ComboBox1")->currentText();
  std::printf("port: %s\n", qPrintable(port));
  if (!port.endsWith("[BOOT_3G]")) return Fail("no boot-mode port was preselected");

  QTest::mouseClick(Child<QToolButton>(form, "SpeedButton1"), Qt::LeftButton);
  if (QDir::fromNativeSeparators(Child<QLineEdit>(form, "LoaderFileName")->text()) != loader) {
    return Fail("the file dialog did not give the loader");
  }

  // From the click to "Загрузка окончена." in the log; the window is left to its own loop.
  auto* memo = Child<QPlainTextEdit>(form, "Memo1");
  QEventLoop loading;
  double doneCpu = 0;
  qint64 doneMs = -1;
  QElapsedTimer clock;
  QObject::connect(memo->document(), &QTextDocument::blockCountChanged, &loading, [&] {
    if (doneMs < 0 && LogEndsDone(*memo)) {
      doneMs = clock.elapsed();
      doneCpu = CpuSeconds();
      loading.quit();
    }
  });
  QObject::connect(&watcher, &QTimer::timeout, &loading, [&] {
    if (!boxes.isEmpty()) loading.quit();
  });
  // A load that ends otherwise ends the command without that line (a rejected packet: its
  // dump in the log, no box).
  QObject::connect(&form, &MainWindow::CommandFinished, &loading, &QEventLoop::quit);
  QTimer::singleShot(90000, &loading, &QEventLoop::quit);
  const double startCpu = CpuSeconds();
  clock.start();
  QTest::mouseClick(Child<QPushButton>(form, "Button2"), Qt::LeftButton);
  if (doneMs < 0 && boxes.isEmpty()) loading.exec();
  // A box the end may still bring.
  QTest::qWait(200);
  if (awaitReturn && doneMs >= 0) {
    // The watch for the modem's return runs in the window's own loop; its line comes after.
    QEventLoop returning;
    QObject::connect(memo->document(), &QTextDocument::blockCountChanged, &returning, [&] {
      if (!LogEndsDone(*memo)) returning.quit();
    });
    QTimer::singleShot(20000, &returning, &QEventLoop::quit);
    if (LogEndsDone(*memo)) returning.exec();
    QTextBlock last = memo->document()->lastBlock();
    if (last.isValid() && last.text().isEmpty()) last = last.previous();
    std::printf("return: %s\n", last.isValid() && !LogEndsDone(*memo) ? qPrintable(last.text()) : "(none)");
  }

  if (!quiet) std::printf("%s\n", qPrintable(memo->toPlainText()));
  if (doneMs >= 0) {
    std::printf("load_ms %lld\nload_cpu_ms %.0f\n", static_cast<long long>(doneMs), (doneCpu - startCpu) * 1000);
  }
  watcher.stop();
  if (doneMs < 0) return Fail("the log never said \"Загрузка окончена.\"");
  if (!boxes.isEmpty()) return Fail("a box came up");

  // Closed as the window manager closes it; the program must end by itself.
  QTimer::singleShot(0, &form, [&form] {
    // With the wall clock's time: the stage stamps lines as they come, late on a busy machine.
    std::printf("closing %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
    form.close();
  });
  QApplication::exec();
  std::printf("event loop ended %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
  return 0;
}
