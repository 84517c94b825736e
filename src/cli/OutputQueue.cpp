#include "cli/OutputQueue.h"

#include <utility>

namespace vintrel::cli {

OutputQueue::OutputQueue(std::unique_ptr<StreamWriter> stream, std::size_t boundBytes)
    : stream_(std::move(stream)), bound_(boundBytes) {
  writer_ = StartThreadWithoutSignals([this] { Write(); });
}

OutputQueue::~OutputQueue() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  ready_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool OutputQueue::Put(std::string text, std::uint64_t lines, std::uint64_t told) {
  {
    const std::lock_guard lock(mutex_);
    if (broken_) return false;  // nobody reads any more: nothing to count for anyone
    // A text larger than the whole bound still goes out when nothing else waits.
    if (pending_ > 0 && pending_ + text.size() > bound_) {
      untold_ += lines;
      return false;
    }
    untold_ -= told < untold_ ? told : untold_;
    pending_ += text.size();
    queue_.push_back(std::move(text));
  }
  ready_.notify_one();
  return true;
}

std::uint64_t OutputQueue::Untold() const {
  const std::lock_guard lock(mutex_);
  return untold_;
}

bool OutputQueue::Drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return pending_ == 0; });
}

void OutputQueue::Abandon() {
  if (writer_.joinable()) writer_.detach();
}

void OutputQueue::Write() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;
    // Whole texts, as many as make one write of a pipe's atomic size (at least one).
    std::string batch = std::move(queue_.front());
    queue_.pop_front();
    while (!queue_.empty() && batch.size() + queue_.front().size() <= kWholePipeWrite) {
      batch += queue_.front();
      queue_.pop_front();
    }
    lock.unlock();
    const bool written = static_cast<bool>(stream_->Write(batch));
    lock.lock();
    pending_ -= batch.size();
    if (!written) {
      // The reader has gone (EPIPE) or the stream failed: what waits cannot be written either.
      broken_ = true;
      for (const auto& text : queue_) pending_ -= text.size();
      queue_.clear();
    }
    if (pending_ == 0) idle_.notify_all();
  }
}

}  // namespace vintrel::cli
