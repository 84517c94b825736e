#include "cli/OutputQueue.h"

#include <algorithm>
#include <cstddef>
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
    if (broken_) {
      // A reader that went is no loss worth a word; a failed stream loses every later line.
      if (loss_.WriteFailed()) {
        loss_.Failed += lines;
        loss_.FailedBytes += text.size();
      }
      return false;
    }
    // A text larger than the whole bound still goes out when nothing else waits.
    if (pending_ > 0 && pending_ + text.size() > bound_) {
      untold_ += lines;
      loss_.Dropped += lines;
      return false;
    }
    untold_ -= told < untold_ ? told : untold_;
    pending_ += text.size();
    pendingLines_ += lines;
    queue_.push_back({std::move(text), lines});
  }
  ready_.notify_one();
  return true;
}

std::uint64_t OutputQueue::Untold() const {
  const std::lock_guard lock(mutex_);
  return untold_;
}

OutputLoss OutputQueue::Loss() const {
  const std::lock_guard lock(mutex_);
  OutputLoss loss = loss_;
  loss.Pending = pendingLines_;
  return loss;
}

void OutputQueue::OnFailure(std::function<void(const OutputLoss&)> watcher) {
  const std::lock_guard lock(watcherMutex_);
  watcher_ = std::move(watcher);
  // A failure before anyone watched (the first write of a file) is told to the first watcher.
  if (watcher_ && untoldFailure_) {
    untoldFailure_ = false;
    watcher_(Loss());
  }
}

void OutputQueue::SetFailureNote(std::string prefix) {
  const std::lock_guard lock(mutex_);
  failureNote_ = std::move(prefix);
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
    Batch batch;
    std::uint64_t lines = 0;
    do {
      Text& text = queue_.front();
      batch.Texts.emplace_back(text.Bytes.size(), text.Lines);
      lines += text.Lines;
      batch.Bytes += text.Bytes;
      queue_.pop_front();
    } while (!queue_.empty() && batch.Bytes.size() + queue_.front().Bytes.size() <= kWholePipeWrite);
    lock.unlock();
    const WriteResult result = stream_->Write(batch.Bytes);
    lock.lock();
    pending_ -= batch.Bytes.size();
    pendingLines_ -= lines;
    if (result) {
      loss_.Written += lines;
      loss_.WrittenBytes += batch.Bytes.size();
    } else if (result.What == WriteResult::Outcome::ReaderGone) {
      // What waits cannot be written either, and nobody is there to miss it.
      broken_ = true;
      for (const auto& text : queue_) pending_ -= text.Bytes.size();
      pendingLines_ = 0;
      queue_.clear();
    } else {
      Failed(lock, batch, result);
    }
    if (pending_ == 0) idle_.notify_all();
  }
}

void OutputQueue::Failed(std::unique_lock<std::mutex>& lock, const Batch& batch, const WriteResult& result) {
  broken_ = true;
  loss_.Error = result.Error.empty() ? "the write failed" : result.Error;
  // What of the batch the stream holds: its whole texts count as written, a text cut in the
  // middle by its whole lines.
  const std::size_t kept = std::min(result.Kept, batch.Bytes.size());
  std::size_t at = 0;
  for (const auto& [size, lines] : batch.Texts) {
    std::uint64_t written = 0;
    if (at + size <= kept) {
      written = lines;
    } else if (at < kept) {
      const auto begin = batch.Bytes.begin() + static_cast<std::ptrdiff_t>(at);
      const auto ends =
          static_cast<std::uint64_t>(std::count(begin, begin + static_cast<std::ptrdiff_t>(kept - at), '\n'));
      written = std::min(lines, ends);
    }
    loss_.Written += written;
    loss_.Failed += lines - written;
    at += size;
  }
  loss_.WrittenBytes += kept;
  loss_.FailedBytes += batch.Bytes.size() - kept;
  loss_.EndsCut = kept > 0 && batch.Bytes[kept - 1] != '\n';
  for (const auto& text : queue_) {
    loss_.Failed += text.Lines;
    loss_.FailedBytes += text.Bytes.size();
    pending_ -= text.Bytes.size();
  }
  pendingLines_ = 0;
  queue_.clear();
  const OutputLoss loss = loss_;
  const std::string note = failureNote_.empty() ? std::string() : failureNote_ + loss.Error + "\n";
  // Drains wait for this: the note and the word to the watcher come before "all written".
  pending_ += 1;
  lock.unlock();
  if (!note.empty()) (void)stream_->Write(note);
  {
    const std::lock_guard watching(watcherMutex_);
    if (watcher_) {
      watcher_(loss);
    } else {
      untoldFailure_ = true;
    }
  }
  lock.lock();
  pending_ -= 1;
}

}  // namespace vintrel::cli
