#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vintrel {

// What the window model needs of a toolkit's window: its controls, its boxes and dialog, and its
// thread. Texts are UTF-8. Every call comes on the window's own thread, except PostToUi.
class WindowView {
 public:
  virtual ~WindowView() = default;

  // The log pane. `lines` go in below what it shows, each a line of its own; the first starts a
  // new line when `continuing`, otherwise it takes the empty pane's first line.
  virtual void AppendLogLines(std::span<const std::string_view> lines, bool continuing) = 0;
  virtual void ClearLog() = 0;

  // The port list: these entries and no selection. SelectPort(-1) selects nothing.
  virtual void ShowPorts(std::span<const std::string> entries) = 0;
  virtual void SelectPort(int index) = 0;
  // The user's choice in the list, -1 for none.
  [[nodiscard]] virtual int SelectedPort() const = 0;

  // The loader file: the chooser behind "..." (the chosen file's full path as the field shows
  // it, nothing when cancelled), and the field.
  [[nodiscard]] virtual std::optional<std::string> ChooseLoaderFile() = 0;
  virtual void ShowLoaderPath(std::string_view path) = 0;

  [[nodiscard]] virtual bool LogPacketsTicked() const = 0;

  // The progress bar, 0 <= position <= maximum, maximum at least 1.
  virtual void ShowBar(int position, int maximum) = 0;

  // While a command runs the window drops the user's clicks and keys, never keeping them for
  // later; input the window system queued while a command held the thread is dropped too.
  // A close request is not input.
  virtual void DropInput(bool drop) = 0;

  // Modal boxes captioned "Vintrel" with one OK button: the message box (no icon; the details,
  // when there are any, behind a button) and the error box (stop icon).
  virtual void ShowMessageBox(std::string_view text, std::string_view details) = 0;
  virtual void ShowErrorBox(std::string_view text) = 0;

  // Closes the window: a close request that waited for a command's end.
  virtual void Close() = 0;

  // Any thread: `call` runs on the window's thread after what is already queued there. Calls
  // left when the window goes are dropped.
  virtual void PostToUi(std::function<void()> call) = 0;
  // The one timer: `call` runs once on the window's thread after `delay`; starting it again
  // replaces the earlier call.
  virtual void StartTimer(std::chrono::milliseconds delay, std::function<void()> call) = 0;
  virtual void StopTimer() = 0;

  // A command has ended, its boxes included. For whoever waits on it; nothing by default.
  virtual void CommandEnded() {}
};

}  // namespace vintrel
