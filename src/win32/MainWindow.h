#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "link/Controls.h"
#include "link/ProgressBarState.h"

namespace vintrel::win32 {

// A change the load's worker asks of the window; the window applies them in order.
struct LogEntry {
  std::string Text;
};
struct ProgressMax {
  int Value;
};
struct ProgressPosition {
  int Value;
};
struct ProgressStep {
  int Amount;
};
using WindowUpdate = std::variant<LogEntry, ProgressMax, ProgressPosition, ProgressStep>;

// The main window, native Win32. Every piece of state lives in its controls; its handlers are
// the commands. The Load runs on a worker thread: the window keeps painting, drops user input
// until the load is over, and a close request waits for its end.
class MainWindow : public Controls {
 public:
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, shows it and runs the message loop until it is closed.
  int Run(int show);

  // Controls, on the window's own thread.
  void AppendLog(std::string_view entry) override;
  void ClearPortList() override;
  void AddPort(std::string_view entry) override;
  [[nodiscard]] int PortCount() const override;
  [[nodiscard]] std::string PortAt(int index) const override;
  [[nodiscard]] int SelectedPort() const override;
  void SelectPort(int index) override;
  [[nodiscard]] std::string LoaderPath() const override;
  [[nodiscard]] bool LogPackets() const override;
  void SetProgressPosition(int position) override;
  void SetProgressMax(int maximum) override;
  void StepProgress(int amount) override;
  void ShowMessage(std::string_view text, std::string_view details = {}) override;

  // Called by the worker's window proxy, from the worker thread.
  void Queue(WindowUpdate update);
  void ShowMessageFromWorker(std::string_view text, std::string_view details);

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
  void LoadFinished(std::string* error);
  void ApplyQueuedUpdates();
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

  vintrel::ProgressBarState progress_;
  bool logHasEntries_ = false;
  bool commandRunning_ = false;

  // The load on its worker thread.
  std::jthread worker_;
  bool loading_ = false;
  bool closePending_ = false;
  std::mutex queueMutex_;
  std::vector<WindowUpdate> queue_;
};

}  // namespace vintrel::win32
