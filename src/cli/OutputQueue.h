#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/StdStreams.h"

namespace vintrel::cli {

// What one output has lost so far, and why, for what the program says of it.
struct OutputLoss {
  std::uint64_t Written = 0, WrittenBytes = 0;  // lines and bytes the stream took
  // Lines dropped because the reader did not keep up (the queue was full).
  std::uint64_t Dropped = 0;
  // The system refused a write (a full disk, a file over its size limit): its words. Nothing
  // is written after that; the lines of that write and every later one are lost.
  std::string Error;
  std::uint64_t Failed = 0, FailedBytes = 0;
  // The stream ends inside a line: the failed write left part of it there (a standard stream's
  // file, which is not the program's to cut back).
  bool EndsCut = false;
  // Lines queued or being written, not yet taken by the stream.
  std::uint64_t Pending = 0;

  [[nodiscard]] bool WriteFailed() const { return !Error.empty(); }
  [[nodiscard]] bool Complete() const { return Dropped == 0 && !WriteFailed() && Pending == 0; }
};

// One output stream (standard output or error, a trace file) written by a thread of its own,
// so that a reader that stops (a full pipe, a terminal held with Ctrl+S) never holds a load:
// text is queued up to a bound and written in order; what does not fit is dropped and its
// lines are counted, for the caller to tell once there is room again. A write that fails is
// told at once, to whoever watches the queue.
class OutputQueue {
 public:
  // About half a minute of a modem's JSON events at the boot line's speed, on top of the pipe.
  static constexpr std::size_t kDefaultBound = std::size_t{64} * 1024;

  explicit OutputQueue(std::unique_ptr<StreamWriter> stream, std::size_t boundBytes = kDefaultBound);
  // Gives the writer until it has written everything; see Drain for a bounded wait.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues text made of whole lines; never waits. lines: how many of them are the user's (a
  // redraw of the live lines is not), counted when the text is dropped. told: dropped lines
  // (see Untold) that this text tells of. False when it was dropped.
  bool Put(std::string text, std::uint64_t lines, std::uint64_t told = 0);

  // The lines dropped that no text queued since has told of.
  [[nodiscard]] std::uint64_t Untold() const;
  // What was lost so far.
  [[nodiscard]] OutputLoss Loss() const;

  // Called once, on the writer's thread and with no lock held, when a write fails (or at once,
  // on the caller's thread, when one failed before anyone watched); none: no one is told.
  // Setting it waits for a call in progress, so that the watcher can go after.
  void OnFailure(std::function<void(const OutputLoss&)> watcher);
  // After a failed write, one last line is tried: this, the system's words and a line end (for
  // a file of the program's own, which then says itself where it was cut off).
  void SetFailureNote(std::string prefix);

  // Waits until everything queued has been written (or can no longer be), or until the
  // deadline; false when text is still pending then (the writer may be stuck in a write).
  [[nodiscard]] bool Drain(std::chrono::steady_clock::time_point deadline);

  // After a Drain that ran out: the writer thread may never come back from its write, so it
  // is left to the process's end instead of being joined (the queue must then outlive it:
  // the caller ends the process without destroying it).
  void Abandon();

 private:
  struct Text {
    std::string Bytes;
    std::uint64_t Lines = 0;
  };
  // Texts written in one go, each still known by its size and lines.
  struct Batch {
    std::string Bytes;
    std::vector<std::pair<std::size_t, std::uint64_t>> Texts;
  };

  void Write();
  void Failed(std::unique_lock<std::mutex>& lock, const Batch& batch, const WriteResult& result);

  const std::unique_ptr<StreamWriter> stream_;
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;  // text to write, or closing
  std::condition_variable idle_;   // everything written
  std::deque<Text> queue_;
  std::size_t pending_ = 0;  // bytes queued or being written
  std::uint64_t pendingLines_ = 0;
  std::uint64_t untold_ = 0;
  OutputLoss loss_;
  std::string failureNote_;
  bool broken_ = false;  // the reader has gone or a write failed: nothing more can be written
  bool closing_ = false;
  std::mutex watcherMutex_;  // held while the watcher is called
  std::function<void(const OutputLoss&)> watcher_;
  bool untoldFailure_ = false;  // a write failed while nobody watched
  std::thread writer_;
};

}  // namespace vintrel::cli
