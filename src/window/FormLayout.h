#pragma once

#include <array>
#include <cstddef>

namespace vintrel {

// The main window as designed, once for every toolkit: each control's kind, name, place and
// caption. Places are in pixels at 96 pixels per inch; a view scales them to its screen.

// What each control is for. The order is the designed form's, which is also the controls'
// creation, stacking and tab order.
enum class FormControl {
  PortLabel,
  Picture,
  LoaderLabel,
  ChooseLoaderButton,
  LogPane,
  DebugButton,  // designed disabled, and left so
  PortList,
  DetectButton,
  LoaderPathField,
  LoadButton,
  ProgressBar,
  ClearLogButton,
  AboutBox,
  AboutView,
  LogPacketsCheck,
};

enum class ControlKind {
  Label,       // static text, in the bold form font
  Picture,     // a 128 x 128 picture drawn at its own size
  ToolButton,  // a small button that takes no keyboard focus
  LogPane,     // multi-line, read-only, vertical scroll bar, wraps
  PushButton,
  DropDownList,  // a list to choose from, no typing
  TextField,     // single line, read-only
  ProgressBar,
  GroupBox,   // a titled frame
  AboutView,  // rich text inside the group box
  CheckBox,
};

struct FormRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

struct ControlLayout {
  FormControl Control;
  const char* Name;  // the control's designed name: its objectName, and what tests find it by
  ControlKind Kind;
  FormRect Place;       // in the window's client area; the about view's inside the about box
  const char* Caption;  // nullptr: none
  bool TakesFocus;      // in the tab order (the disabled debug button keeps its place)
};

// The window opens where it was designed (its frame's corner on the screen), not centred, and
// keeps its size: a client area of 712 x 593 is what a 728 x 632 outer frame holds.
inline constexpr FormRect kFormClient{335, 156, 712, 593};

inline constexpr std::array<ControlLayout, 15> kFormControls{{
    {FormControl::PortLabel, "Label1", ControlKind::Label, {8, 14, 44, 13}, "COM #:", false},
    {FormControl::Picture, "Image1", ControlKind::Picture, {576, 8, 128, 128}, nullptr, false},
    {FormControl::LoaderLabel, "Label2", ControlKind::Label, {8, 43, 48, 13}, "Loader: ", false},
    {FormControl::ChooseLoaderButton, "SpeedButton1", ControlKind::ToolButton, {448, 40, 23, 22}, "...", false},
    {FormControl::LogPane, "Memo1", ControlKind::LogPane, {8, 264, 697, 265}, nullptr, true},
    {FormControl::DebugButton, "Button1", ControlKind::PushButton, {8, 536, 75, 25}, "Debug", true},
    {FormControl::PortList, "ComboBox1", ControlKind::DropDownList, {56, 10, 417, 21}, nullptr, true},
    {FormControl::DetectButton, "Detect", ControlKind::PushButton, {480, 8, 75, 25}, "1. Detect", true},
    {FormControl::LoaderPathField, "LoaderFileName", ControlKind::TextField, {56, 40, 385, 21}, nullptr, true},
    {FormControl::LoadButton, "Button2", ControlKind::PushButton, {480, 40, 75, 25}, "2. Load", true},
    {FormControl::ProgressBar, "ProgressBar1", ControlKind::ProgressBar, {8, 568, 697, 17}, nullptr, false},
    {FormControl::ClearLogButton, "ClearLogButton", ControlKind::PushButton, {640, 232, 67, 25}, "Clear Log", true},
    {FormControl::AboutBox, "GroupBox1", ControlKind::GroupBox, {8, 72, 545, 185}, "About", false},
    {FormControl::AboutView, "WebBrowser1", ControlKind::AboutView, {8, 16, 529, 161}, nullptr, true},
    {FormControl::LogPacketsCheck, "Debug", ControlKind::CheckBox, {616, 536, 89, 17}, "Log Packets", true},
}};

// The control's line of the table.
[[nodiscard]] constexpr const ControlLayout& LayoutOf(FormControl control) {
  return kFormControls[static_cast<std::size_t>(control)];
}

// The table is in the order of FormControl, so LayoutOf finds each control's own line.
static_assert([] {
  for (std::size_t i = 0; i < kFormControls.size(); ++i) {
    if (static_cast<std::size_t>(kFormControls[i].Control) != i) return false;
  }
  return true;
}());

}  // namespace vintrel
