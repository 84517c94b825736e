#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace vintrel {

// The process's standard output and standard error, for a command-line program.
enum class StdStream { Out, Err };

// Writes text to one stream, whole, as the stream's kind wants it: bytes as they are into a
// pipe or a file, and on Windows UTF-16 into a console, so that Russian lines read right
// whatever its code page.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Waits until all of it is written. False when it could not be: the reader has gone (a
  // closed pipe) or the stream failed, and nothing more will be.
  [[nodiscard]] virtual bool Write(std::string_view text) = 0;
};

// A pipe takes a write of up to this many bytes whole (PIPE_BUF on Linux): the lines of two
// writers into one pipe (2>&1) never land inside each other.
inline constexpr std::size_t kWholePipeWrite = 4096;

[[nodiscard]] std::unique_ptr<StreamWriter> MakeStreamWriter(StdStream stream);

// The width in columns of the terminal or console that the stream shows on: none when it does
// not go to one, 0 when its width is not known. A console is made to take the control
// sequences that redraw lines (Windows asks for that); where it cannot, it counts as none.
[[nodiscard]] std::optional<int> TerminalWidth(StdStream stream);

// A reader that goes away (`| head`, a closed terminal) costs the write, never the program:
// on Linux SIGPIPE is ignored from here on.
void KeepRunningWhenReadersGo();

// Starts a thread that never takes a stop signal (Ctrl+C must reach the program's watch for it
// or its default action, never a writer). Throws as std::thread does.
[[nodiscard]] std::thread StartThreadWithoutSignals(std::function<void()> body);

}  // namespace vintrel
