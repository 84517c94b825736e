#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vintrel {

// Writes the program's UTF-8 text to one of its standard handles. A console gets it through
// WriteConsoleW, so Russian reads right whatever the console's code page (cmd.exe and
// PowerShell alike); a pipe or a file gets the bytes as they are, so JSON stays UTF-8.
class StdHandleWriter {
 public:
  enum class Result { Written, Closed, Failed };

  explicit StdHandleWriter(HANDLE handle);

  [[nodiscard]] bool IsConsole() const { return console_; }
  // The whole text, or why not: Closed when the reader went (a pipe closed at its other end).
  // A character cut at the end of one text is written with the next.
  [[nodiscard]] Result Write(std::string_view utf8);

 private:
  [[nodiscard]] Result WriteConsoleText(std::string_view utf8);
  [[nodiscard]] Result WriteBytes(std::string_view bytes);

  HANDLE handle_;
  bool console_ = false;
  std::string cut_;  // the start of a character the console has not had yet
};

}  // namespace vintrel
