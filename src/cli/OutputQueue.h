#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "console/StdStreams.h"

namespace vintrel::cli {

// One output stream (standard output or error) written by a thread of its own, so that a
// reader that stops (a full pipe, a terminal held with Ctrl+S) never holds a load: text is
// queued up to a bound and written in order; what does not fit is dropped and its lines are
// counted, for the caller to tell once there is room again.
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

  // Waits until everything queued has been written (or the reader has gone), or until the
  // deadline; false when text is still pending then (the writer may be stuck in a write).
  [[nodiscard]] bool Drain(std::chrono::steady_clock::time_point deadline);

  // After a Drain that ran out: the writer thread may never come back from its write, so it
  // is left to the process's end instead of being joined (the queue must then outlive it:
  // the caller ends the process without destroying it).
  void Abandon();

 private:
  void Write();

  const std::unique_ptr<StreamWriter> stream_;
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;  // text to write, or closing
  std::condition_variable idle_;   // everything written
  std::deque<std::string> queue_;
  std::size_t pending_ = 0;  // bytes queued or being written
  std::uint64_t untold_ = 0;
  bool broken_ = false;  // the reader has gone: nothing more can be written
  bool closing_ = false;
  std::thread writer_;
};

}  // namespace vintrel::cli
