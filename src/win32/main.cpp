// Vintrel.exe: the program's start. The window does the rest.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "MainWindow.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // The window's controls in the system's current look (the manifest asks for common
  // controls 6), SysLink among them.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LINK_CLASS};
  InitCommonControlsEx(&controls);
  // The file dialog and the link's shell call want a single-threaded apartment.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = 0;
  {
    vintrel::win32::MainWindow Form1(instance);
    status = Form1.Run(show);
  }
  CoUninitialize();
  return status;
}
