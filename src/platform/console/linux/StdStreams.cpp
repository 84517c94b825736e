#include "console/StdStreams.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "console/linux/FdStreamWriter.h"

namespace vintrel {
namespace {

static_assert(kWholePipeWrite <= PIPE_BUF, "a write of that size into a pipe must be whole");

int DescriptorOf(StdStream stream) { return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

// Until the descriptor takes bytes again: a parent may have left a standard stream in
// non-blocking mode, and a full pipe is then a wait, not a reader that went.
void WaitWritable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

class FdWriter final : public StreamWriter {
 public:
  FdWriter(int fd, FdOwnership ownership) : fd_(fd), ownership_(ownership) {}
  ~FdWriter() override {
    if (ownership_ != FdOwnership::Borrowed) close(fd_);
  }
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  WriteResult Write(std::string_view text) override {
    const std::string_view all = text;
    int error = 0;
    while (!text.empty()) {
      const ssize_t n = write(fd_, text.data(), text.size());
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        WaitWritable(fd_);
        continue;
      }
      error = n < 0 ? errno : EIO;  // a write that takes nothing would take nothing forever
      break;
    }
    if (text.empty()) {
      whole_ += all.size();
      return {};
    }
    if (error == EPIPE) return {WriteResult::Outcome::ReaderGone, {}, 0};
    const std::string_view taken = all.substr(0, all.size() - text.size());
    std::size_t kept = taken.size();
    if (ownership_ == FdOwnership::OwnedFile) kept = CutBack(taken);
    return {WriteResult::Outcome::Failed, std::strerror(error), kept};
  }

 private:
  // A file of the program's own ends at a whole line, never inside one, with room for a last
  // line after it: what the failed write put there after it is taken back. Further writes go
  // on from there. What is kept.
  std::size_t CutBack(std::string_view taken) {
    const auto lineEnd = taken.size() > kRoomForALastLine ? taken.rfind('\n', taken.size() - kRoomForALastLine - 1)
                                                          : std::string_view::npos;
    const std::size_t kept = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
    const auto end = static_cast<off_t>(whole_ + kept);
    if (ftruncate(fd_, end) != 0 || lseek(fd_, end, SEEK_SET) != end) return taken.size();
    whole_ += kept;
    return kept;
  }

  const int fd_;
  const FdOwnership ownership_;
  std::uint64_t whole_ = 0;  // bytes written, up to the end of a whole line
};

}  // namespace

std::unique_ptr<StreamWriter> MakeFdStreamWriter(int fd, FdOwnership ownership) {
  return std::make_unique<FdWriter>(fd, ownership);
}

std::unique_ptr<StreamWriter> MakeStreamWriter(StdStream stream) { return MakeFdStreamWriter(DescriptorOf(stream)); }

std::optional<int> TerminalWidth(StdStream stream) {
  const int fd = DescriptorOf(stream);
  if (isatty(fd) != 1) return std::nullopt;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void KeepRunningWhenOutputsFail() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::thread StartThreadWithoutSignals(std::function<void()> body) {
  // The mask is inherited from here, so the thread never runs without it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}

}  // namespace vintrel
