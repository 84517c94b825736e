#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vintrel {

// The process's standard output and standard error, for a command-line program.
enum class StdStream { Out, Err };

// How a write to a stream went. A reader that went away (`| head`, a closed pipe) is the
// reader's choice and worth no word; a failure (a full disk, a file over its size limit, an I/O
// error) loses what the user asked to keep, and Error says why in the system's words.
struct WriteResult {
  enum class Outcome { Written, ReaderGone, Failed };
  Outcome What = Outcome::Written;
  std::string Error;  // Failed only
  // Failed: how many bytes of the text the stream holds (a file that filled up mid-text).
  std::size_t Kept = 0;

  explicit operator bool() const { return What == Outcome::Written; }
};

// Writes text to one stream, whole, as the stream's kind wants it: bytes as they are into a
// pipe or a file, and on Windows UTF-16 into a console, so that Russian lines read right
// whatever its code page.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Waits until all of it is written, also where the stream was left not to wait (O_NONBLOCK,
  // a pipe in no-wait mode): a full pipe is waited on, not taken for a reader that went. Once a
  // text could not be written, later ones are not expected to fare better.
  [[nodiscard]] virtual WriteResult Write(std::string_view text) = 0;
};

// A pipe takes a write of up to this many bytes whole (PIPE_BUF on Linux): the lines of two
// writers into one pipe (2>&1) never land inside each other.
inline constexpr std::size_t kWholePipeWrite = 4096;

// A file of the program's own whose write fails is cut back to a line end that leaves at least
// this much room after it, so that one last line can say where and why it ends.
inline constexpr std::size_t kRoomForALastLine = 128;

[[nodiscard]] std::unique_ptr<StreamWriter> MakeStreamWriter(StdStream stream);

// The width in columns of the terminal or console that the stream shows on: none when it does
// not go to one, 0 when its width is not known. A console is made to take the control
// sequences that redraw lines (Windows asks for that); where it cannot, it counts as none.
[[nodiscard]] std::optional<int> TerminalWidth(StdStream stream);

// A reader that goes away (`| head`, a closed terminal) or a file that may not grow any more
// (a shell's `ulimit -f`) costs the write, never the program: on Linux SIGPIPE and SIGXFSZ are
// ignored from here on, so that the write fails instead (EPIPE, EFBIG).
void KeepRunningWhenOutputsFail();

// Starts a thread that never takes a stop signal (Ctrl+C must reach the program's watch for it
// or its default action, never a writer). Throws as std::thread does.
[[nodiscard]] std::thread StartThreadWithoutSignals(std::function<void()> body);

}  // namespace vintrel
