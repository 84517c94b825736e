// Makes the README's screenshot: the window as it looks after a loader file was listed.
//   QT_QPA_PLATFORM=offscreen <build>/src/qt/vintrel_screenshot assets/screenshot.png
#include <QApplication>
#include <QComboBox>
#include <QPixmap>

#include <cstdio>
#include <string>

#include "frontend/AppTitle.h"
#include "MainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(vintrel::kAppTitle);
  // Checked after QApplication is built, which takes Qt's own options such as -platform out of
  // argc, so only the output path is counted.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  MainWindow form;
  // One listed port, selected, so the window shows the state after a port was chosen.
  const std::string ports[] = {"ttyUSB0 - USB serial modem [BOOT_3G]"};
  form.ShowPorts(ports);
  form.SelectPort(0);
  form.ShowLoaderPath("/home/user/loaders/usbloader.bin");
  // The log lines a listed loader file would print: its block table and a count, then an empty
  // line.
  for (const char* entry : {"Параметры загрузки:", "00000001. 00000A00 00010000 00000100",
                            "00000002. 0001E000 00030000 00000B00", "Найдено 2 блока(ов) для загрузки.", ""}) {
    form.Model().AppendLog(entry);
  }
  form.ShowBar(45, 120);
  form.show();
  // Lets the shown window lay itself out and paint before grab() captures it.
  QApplication::processEvents();
  if (!form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
