#pragma once

// The controls' ids, in the order of the form's table (window/FormLayout.h), named for what
// each control is for; the test driver finds the controls by these.
namespace vintrel::win32 {

enum ControlId : int {
  kPortLabel = 1001,
  kPicture,
  kLoaderLabel,
  kChooseLoaderButton,
  kLogPane,
  kDebugButton,
  kPortList,
  kDetectButton,
  kLoaderPathField,
  kLoadButton,
  kProgressBar,
  kClearLogButton,
  kAboutBox,
  kAboutView,
  kLogPacketsCheck,
};

// The main window's class name, as the form's class is named.
inline constexpr wchar_t kMainWindowClass[] = L"TForm1";

}  // namespace vintrel::win32
