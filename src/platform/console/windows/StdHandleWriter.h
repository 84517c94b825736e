#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "console/StdStreams.h"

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
  // A character cut at the end of one text is written with the next. A pipe left in no-wait
  // mode (PIPE_NOWAIT) that is full is waited on, as a waiting pipe would wait.
  [[nodiscard]] Result Write(std::string_view utf8);
  // The Win32 error of the last Write that was not Written (0 for no handle at all).
  [[nodiscard]] unsigned long LastError() const { return error_; }
  // How many bytes of the last text a pipe or a file took before it failed.
  [[nodiscard]] std::size_t Taken() const { return taken_; }

 private:
  [[nodiscard]] Result WriteConsoleText(std::string_view utf8);
  [[nodiscard]] Result WriteBytes(std::string_view bytes);

  HANDLE handle_;
  bool console_ = false;
  unsigned long error_ = 0;
  std::size_t taken_ = 0;
  std::string cut_;  // the start of a character the console has not had yet
};

// A writer's result as a stream's: none when written, else the reader gone or the failure in
// the system's words.
[[nodiscard]] std::optional<WriteResult> ResultOf(const StdHandleWriter& writer, StdHandleWriter::Result result);

}  // namespace vintrel
