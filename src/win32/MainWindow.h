#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "window/WindowModel.h"
#include "window/WindowView.h"

namespace vintrel::win32 {

// The main window, native Win32: the designed form, its boxes and its chooser, scaled to the
// screen's pixels per inch. What the window does is the window model's; this shows it and
// carries calls to the window's thread.
class MainWindow : public WindowView {
 public:
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, shows it and runs the message loop until it is closed.
  int Run(int show);

  // WindowView, on the window's own thread (PostToUi on any).
  void AppendLogLines(std::span<const std::string_view> lines, bool continuing) override;
  void ClearLog() override;
  void ShowPorts(std::span<const std::string> entries) override;
  void SelectPort(int index) override;
  [[nodiscard]] int SelectedPort() const override;
  [[nodiscard]] std::optional<std::string> ChooseLoaderFile() override;
  void ShowLoaderPath(std::string_view path) override;
  [[nodiscard]] bool LogPacketsTicked() const override;
  void ShowBar(int position, int maximum) override;
  void DropInput(bool drop) override;
  void ShowMessageBox(std::string_view text, std::string_view details) override;
  void ShowErrorBox(std::string_view text) override;
  void Close() override;
  void PostToUi(std::function<void()> call) override;
  void StartTimer(std::chrono::milliseconds delay, std::function<void()> call) override;
  void StopTimer() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool Create(int show);
  void CreateControls();
  void FormCreate();
  [[nodiscard]] bool DropsInput(const MSG& message) const;
  void RunPosted();

  HINSTANCE instance_;
  int dpi_ = 96;  // the screen's pixels per inch; the layout is designed at 96
  HWND window_ = nullptr;
  HWND portLabel = nullptr, picture = nullptr, loaderLabel = nullptr, chooseLoaderButton = nullptr, logPane = nullptr,
       debugButton = nullptr, portList = nullptr, detectButton = nullptr, loaderPathField = nullptr,
       loadButton = nullptr, progressBar = nullptr, clearLogButton = nullptr, aboutBox = nullptr, aboutView = nullptr,
       logPacketsCheck = nullptr;
  HFONT formFont_ = nullptr, boldFont_ = nullptr, logFont_ = nullptr, aboutFont_ = nullptr;
  HBITMAP picture_ = nullptr;
  HICON bigIcon_ = nullptr, smallIcon_ = nullptr;

  bool droppingInput_ = false;
  std::function<void()> timerCall_;
  // Calls from other threads, taken by the window's thread in order.
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
  // Last: the model reports to the window until it is gone.
  std::unique_ptr<WindowModel> model_;
};

}  // namespace vintrel::win32
