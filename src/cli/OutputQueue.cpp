#include "cli/OutputQueue.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace vintrel::cli {
namespace {

// Writes to a pipe of up to this many bytes are whole: the other stream's lines, when both go
// into one pipe (2>&1), never land inside one of ours.
constexpr std::size_t kAtomicWrite = PIPE_BUF;

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

OutputQueue::OutputQueue(int fd, std::size_t boundBytes) : fd_(fd), bound_(boundBytes) {
  // The writer takes no signal: Ctrl+C must reach the thread that turns it into a stop, or the
  // default action, never a writer. Its mask is inherited from here, so it never runs without.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    writer_ = std::thread([this] { Write(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
    while (!queue_.empty() && batch.size() + queue_.front().size() <= kAtomicWrite) {
      batch += queue_.front();
      queue_.pop_front();
    }
    lock.unlock();
    const bool written = WriteAll(fd_, batch);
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
