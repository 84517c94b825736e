#include <QApplication>

#include "frontend/AppTitle.h"
#include "MainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The name only: a display name would be appended to the window's caption on X11.
  QApplication::setApplicationName(vintrel::kAppTitle);

  // The window's creation handler runs inside its constructor, before it is first shown.
  MainWindow form;
  form.show();
  QApplication::exec();
  // Closing the window is the only way out, and it is not a failure.
  return 0;
}
