#include "console/StdStreams.h"

#include <windows.h>

#include "console/windows/StdHandleWriter.h"

// Older MinGW headers lack it.
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace vintrel {
namespace {

HANDLE HandleOf(StdStream stream) {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

class HandleStreamWriter : public StreamWriter {
 public:
  explicit HandleStreamWriter(HANDLE handle) : writer_(handle) {}

  WriteResult Write(std::string_view text) override {
    if (!done_) done_ = ResultOf(writer_, writer_.Write(text));
    return done_ ? *done_ : WriteResult{};
  }

 private:
  StdHandleWriter writer_;
  std::optional<WriteResult> done_;  // the reader went or the handle failed: nothing more is tried
};

}  // namespace

std::unique_ptr<StreamWriter> MakeStreamWriter(StdStream stream) {
  return std::make_unique<HandleStreamWriter>(HandleOf(stream));
}

std::optional<int> TerminalWidth(StdStream stream) {
  const HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return std::nullopt;
  // The redraw sequences need the console to read them; an old one that cannot would print
  // them as they are, so it gets plain lines.
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    return std::nullopt;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : 0;
}

// Nothing to do: on Windows a write to a pipe whose reader went, or to a full disk, fails with
// an error (the writer says so); there is no signal that would end the program.
void KeepRunningWhenOutputsFail() {}

// Console events come on a thread of Windows' own making, never on the program's threads: a
// plain thread takes none.
std::thread StartThreadWithoutSignals(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace vintrel
