#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vintrel::cli {

// How progress is shown: one live line per modem redrawn in place (a terminal), plain lines
// at block ends (a log file, a pipe), or JSON events on standard output for another program.
enum class ProgressStyle { Live, Plain, Json };

// Where one modem's load is: its port is being opened, its blocks go out, or it is over.
enum class ModemState { Opening, Loading, Ended };

// Where one modem's load stands.
struct ModemProgress {
  std::string Port;
  ModemState State = ModemState::Opening;
  std::string EndedAs;  // Ended: how, in words ("finished", "never answered" ...)
  int Block = -1;       // from 0; -1 before the first
  int Blocks = 0;
  std::uint64_t BlockSent = 0, BlockSize = 0;
  std::uint64_t Sent = 0, Total = 0;  // block bytes acknowledged, of all blocks
  double Seconds = 0;                 // since the transfer began
};

// "ttyUSB0  block 2/3  5.0/8.0 KiB  total 7.9/16.3 KiB  210.4 KiB/s  0:01 left".
[[nodiscard]] std::string ProgressText(const ModemProgress& progress);

class OutputQueue;
class TraceFile;
struct OutputLoss;
struct OutputName;

// Everything the program says, from any thread: the window's log entries and the program's own
// notes on standard error, progress as the style says, JSON events on standard output. Lines
// of different modems never mix within a line. Nothing here waits for a reader: lines that a
// stream has no room for are dropped and counted, and the next text that fits tells how many.
// An output whose write fails (a full disk) is said at once, on the streams that still work.
class Reporter {
 public:
  // prefixLines: put "[port] " before each log line, for when several modems load at once.
  // columns: the terminal's width, to keep live lines from wrapping (0: unknown).
  Reporter(ProgressStyle style, bool prefixLines, int columns, OutputQueue& err, OutputQueue& out);
  // No longer told of the outputs' failures.
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  [[nodiscard]] ProgressStyle Style() const { return style_; }

  // A live line for a modem; returns its number for the calls below.
  int AddModem(const std::string& port);
  // One log entry as the window would show it: CR LF splits it into lines, empty is a blank line.
  void Log(int modem, std::string_view entry);
  // A line of the program's own, on standard error.
  void Note(std::string_view line);
  // One JSON object, one line, on standard output; nothing unless the style is Json.
  void Emit(const nlohmann::json& event);
  // The modem's live line; redrawn at most ten times a second unless forced. Plain style
  // prints the line only when forced.
  void Update(int modem, const ModemProgress& progress, bool force);
  // For the end: says on each stream how many lines it dropped, if it has not said so yet.
  void TellDropped();
  // The trace is an output too: its failure is said as the streams' is, and the first time its
  // reader falls behind. Until the reporter goes, which the trace must outlive.
  void WatchTrace(TraceFile& trace);
  // For the end, once the trace and standard output have had their time: each output that is
  // not complete is said on standard error (standard error's own failure on standard output),
  // with --json also as output_dropped events for what standard output has not been told.
  // status: the program's, for the notes.
  void TellLosses(int status);
  // Log lines get "[port] " from now on (before a second modem is added).
  void PrefixLines() { prefixLines_ = true; }

 private:
  void EraseLive(std::string& text);
  void DrawLive(std::string& text);
  void AddLines(std::string& text, std::string_view prefix, std::string_view entry, std::uint64_t& lines);
  // Queues a chunk of standard error (erase, lines, redraw) as one, telling of dropped lines
  // first; the live lines stay as the screen has them when it is dropped.
  void PutError(std::string_view prefix, std::string_view entry, bool redraw);
  // One JSON line on standard output, telling of its dropped lines first; the caller holds the
  // mutex.
  void PutEvent(const nlohmann::json& event);
  void PutEventLine(std::string line);

  enum class Output { Err, Out, Trace };
  [[nodiscard]] OutputName NameOf(Output which) const;
  [[nodiscard]] OutputQueue& QueueOf(Output which) const;
  // On the failed output's writer thread.
  void OutputFailed(Output which, const OutputLoss& loss);

  const ProgressStyle style_;
  bool prefixLines_;
  const int columns_;
  OutputQueue& err_;
  OutputQueue& out_;
  std::mutex mutex_;
  std::vector<std::string> ports_;
  std::vector<std::string> live_;
  int shown_ = 0;  // live lines now on the screen below the log
  std::chrono::steady_clock::time_point lastDraw_{};
  TraceFile* trace_ = nullptr;
  // A failed output's lost lines and bytes already told in JSON events, by Output.
  std::uint64_t toldFailedLines_[3] = {};
  std::uint64_t toldFailedBytes_[3] = {};
};

}  // namespace vintrel::cli
