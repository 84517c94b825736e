// Goes through the demo in the real window, without a person: "1. Detect", "..." choosing the
// given loader file, "2. Load", then checks that the boot-mode port was found and the load
// ended. Meant to run inside vintrel_boot_testbed with vintrel_sim_modem as the modem; only
// the file chooser and the boxes are replaced (a box would wait for a click).
//
//   vintrel_demo_driver LOADER_FILE [--screenshot PNG]
//
// Prints the log; exit status 0 when the load ended with "Загрузка окончена.".
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <optional>

#include "MainWindow.h"

namespace {

constexpr const char* kDone = "Загрузка окончена.";

void Settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

int Fail(const char* what) {
  std::fprintf(stderr, "vintrel_demo_driver: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--screenshot") == 0)) {
    std::fprintf(stderr, "usage: vintrel_demo_driver LOADER_FILE [--screenshot PNG]\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString loader = QString::fromLocal8Bit(argv[1]);
  QStringList boxes;

  MainWindowServices services = MainWindowServices::System();
  services.RunFileDialog = [&](QFileDialog&) -> std::optional<QString> { return loader; };
  services.ShowMessageBox = [&](QWidget&, const QString& text, const QString& details) {
    boxes << (details.isEmpty() ? text : text + "\n" + details);
  };
  services.ShowErrorBox = [&](QWidget&, const QString& text) { boxes << text; };
  MainWindow form(std::move(services));
  form.show();
  Settle(300);

  form.findChild<QPushButton*>("Detect")->click();
  const QString port = form.findChild<QComboBox*>("ComboBox1")->currentText();
  std::printf("port: %s\n", qPrintable(port));
  if (!port.endsWith("[BOOT_3G]")) return Fail("no boot-mode port was selected");

  form.findChild<QToolButton*>("SpeedButton1")->click();
  if (form.findChild<QLineEdit*>("LoaderFileName")->text().isEmpty()) return Fail("no loader file was chosen");

  // The load runs on its own thread: wait for its end (bounded), then let the window paint.
  bool ended = false;
  QObject::connect(&form, &MainWindow::CommandFinished, [&ended] { ended = true; });
  form.findChild<QPushButton*>("Button2")->click();
  QElapsedTimer loading;
  loading.start();
  while (!ended && loading.elapsed() < 60'000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  if (!ended) return Fail("the load did not end within a minute");
  Settle(300);
  const QString log = form.findChild<QPlainTextEdit*>("Memo1")->toPlainText();
  std::printf("%s\n", qPrintable(log));
  for (const QString& box : boxes) std::printf("box: %s\n", qPrintable(box));

  if (argc == 4) {
    // The screen's own pixels where there is a screen to grab (X11), the widget's otherwise.
    QPixmap shot = form.screen() != nullptr ? form.screen()->grabWindow(form.winId()) : QPixmap();
    if (shot.isNull()) shot = form.grab();
    if (!shot.save(QString::fromLocal8Bit(argv[3]))) return Fail("cannot save the screenshot");
  }
  if (!boxes.isEmpty()) return Fail("a box came up");
  if (!log.endsWith(QString::fromUtf8(kDone))) return Fail("the load did not end");
  return 0;
}
