#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vintrel::test {

// vintrel-cli running in the emulated machine of the ModemBench that exists when it starts,
// its standard output and error read as they come.
class CliProcess {
 public:
  // How the program is started, where a test needs more than plain pipes.
  struct Setup {
    // The reader of standard output goes away after this many lines, as `| head -n N` does.
    int CloseOutputAfterLines = -1;
    // Standard error (output) is a pipe whose reader has gone before the start.
    bool ErrorReaderGone = false;
    bool OutputReaderGone = false;
    // The reader of standard output (error) stops reading after this many lines, as a reader
    // that hangs or a terminal held with Ctrl+S does, until ResumeReading or the program's end;
    // its pipe then holds one page, so that it is full soon.
    int StallOutputAfterLines = -1;
    int StallErrorAfterLines = -1;
    // Standard output (error) appended to this file instead of a pipe, as `>> file` does; with
    // Truncate, emptied first, as `> file` does.
    std::string OutputToFile;
    std::string ErrorToFile;
    bool Truncate = false;
    // The pipe of standard output is left in non-blocking mode, as a parent may leave it, and
    // its reader takes a page at a time with a pause between, so that it is full now and then.
    bool NonBlockingOutput = false;
    std::chrono::milliseconds OutputReadPause{0};
    // The largest file the program may write (RLIMIT_FSIZE, a shell's `ulimit -f`); 0: none.
    std::uint64_t FileSizeLimit = 0;
    // Set in the program's environment (TMPDIR, ...).
    std::vector<std::pair<std::string, std::string>> Environment;
    // Started with these signals ignored, as nohup or a shell's background job does.
    std::vector<int> IgnoredSignals;
    // Room for exactly this many more open descriptors (RLIMIT_NOFILE); 0: the test's own.
    int FreeDescriptors = 0;
  };

  explicit CliProcess(std::vector<std::string> args) : CliProcess(std::move(args), Setup{}) {}
  CliProcess(std::vector<std::string> args, Setup setup);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Real-time waits, bounded so that a broken program fails the test instead of hanging it.
  // True once standard output holds the text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // The exit status (128 + signal when killed); nothing when it did not end in time (it is
  // killed then).
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void Signal(int signal);
  // The stalled readers read again.
  void ResumeReading();

  [[nodiscard]] std::string Out();
  [[nodiscard]] std::string Err();

 private:
  void Pump(int fd, std::string& into, int closeAfterLines, int stallAfterLines,
            std::chrono::milliseconds pause = std::chrono::milliseconds(0));

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::thread outReader_, errReader_;
  std::optional<int> status_;
  bool resumed_ = false;
};

// One line of standard output per JSON event.
[[nodiscard]] std::vector<std::string> Lines(const std::string& text);

}  // namespace vintrel::test
