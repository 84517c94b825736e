#include "console/StdStreams.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include "console/linux/FdStreamWriter.h"

namespace vintrel {
namespace {

static_assert(kWholePipeWrite <= PIPE_BUF, "a write of that size into a pipe must be whole");

int DescriptorOf(StdStream stream) { return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

class FdWriter final : public StreamWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}

  bool Write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t n = write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // EPIPE: the reader has gone
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  const int fd_;
};

}  // namespace

std::unique_ptr<StreamWriter> MakeFdStreamWriter(int fd) { return std::make_unique<FdWriter>(fd); }

std::unique_ptr<StreamWriter> MakeStreamWriter(StdStream stream) { return MakeFdStreamWriter(DescriptorOf(stream)); }

std::optional<int> TerminalWidth(StdStream stream) {
  const int fd = DescriptorOf(stream);
  if (isatty(fd) != 1) return std::nullopt;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void KeepRunningWhenReadersGo() { std::signal(SIGPIPE, SIG_IGN); }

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
