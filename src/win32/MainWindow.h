#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detect/DetectedPort.h"
#include "link/ProgressBarState.h"
#include "session/LoadSession.h"
#include "session/WindowSteps.h"

namespace vintrel::win32 {

// The main window, native Win32. Every piece of state lives in its controls; its handlers are
// the commands. "2. Load" runs in a load session on a thread of its own: the window keeps
// painting and drops user input until the load is over; a close request stops the load and
// closes the window once the load has closed the file and the port.
class MainWindow {
 public:
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, shows it and runs the message loop until it is closed.
  int Run(int show);

  // The controls as the commands use them, on the window's own thread. SelectedPort() is -1
  // when nothing is selected.
  void AppendLog(std::string_view entry);
  void ClearPortList();
  // Lists the port with its entry text; the list keeps the record for the load.
  void AddPort(const DetectedPort& port);
  [[nodiscard]] int PortCount() const;
  [[nodiscard]] std::string PortAt(int index) const;  // the entry text; "" outside the list
  [[nodiscard]] int SelectedPort() const;
  void SelectPort(int index);
  [[nodiscard]] std::string LoaderPath() const;
  [[nodiscard]] bool LogPackets() const;
  void SetProgressPosition(int position);
  void SetProgressMax(int maximum);
  void StepProgress(int amount);
  void ShowMessage(std::string_view text, std::string_view details = {});

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool Create(int show);
  void CreateControls();
  void FormCreate();
  [[nodiscard]] bool DropsInput(const MSG& message) const;

  void DetectClick();
  void SpeedButton1Click();
  void Button2Click();
  void ClearLogButtonClick();
  void RunCommand(const std::function<void()>& command);
  void ShowError(const std::string& message);
  // Shows what the load reported since the last call; a box and the end are dealt with here.
  void TakeLoadSteps();
  void AppendLogText(const std::wstring& text);
  void ShowProgress();

  HINSTANCE instance_;
  int dpi_ = 96;  // the screen's pixels per inch; the layout is designed at 96
  HWND window_ = nullptr;
  HWND Label1 = nullptr, Image1 = nullptr, Label2 = nullptr, SpeedButton1 = nullptr, Memo1 = nullptr,
       Button1 = nullptr, ComboBox1 = nullptr, Detect = nullptr, LoaderFileName = nullptr, Button2 = nullptr,
       ProgressBar1 = nullptr, ClearLogButton = nullptr, GroupBox1 = nullptr, WebBrowser1 = nullptr,
       Debug = nullptr;
  HFONT formFont_ = nullptr, boldFont_ = nullptr, logFont_ = nullptr, aboutFont_ = nullptr;
  HBITMAP picture_ = nullptr;
  HICON bigIcon_ = nullptr, smallIcon_ = nullptr;

  std::vector<DetectedPort> ports_;  // the records behind the port list's entries, in its order
  vintrel::ProgressBarState progress_;
  bool logHasEntries_ = false;
  bool commandRunning_ = false;

  // The running load's reports, then the load itself: the session goes first, and its thread
  // reports until it ends.
  std::unique_ptr<WindowSteps> loadSteps_;
  std::unique_ptr<LoadSession> load_;
  std::vector<WindowStep> steps_;  // the batch being shown; its room is kept
  bool takingSteps_ = false;
  bool closePending_ = false;
};

}  // namespace vintrel::win32
