/*
 * Runs the Qt event loop around one TForm1, with Form1 pointing at it only while it lives.
 */
#include <QApplication>

#include "Unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vintrel");
  TForm1 form;
  Form1 = &form;
  form.show();
  const int code = QApplication::exec();
  Form1 = nullptr;
  return code;
}
