#pragma once

// The controls' ids, named after the controls' names; the test driver finds them by these.
namespace vintrel::win32 {

enum ControlId : int {
  kLabel1 = 1001,
  kImage1,
  kLabel2,
  kSpeedButton1,
  kMemo1,
  kButton1,
  kComboBox1,
  kDetect,
  kLoaderFileName,
  kButton2,
  kProgressBar1,
  kClearLogButton,
  kGroupBox1,
  kWebBrowser1,
  kDebug,
};

// The main window's class name, as the form's class is named.
inline constexpr wchar_t kMainWindowClass[] = L"TForm1";

}  // namespace vintrel::win32
