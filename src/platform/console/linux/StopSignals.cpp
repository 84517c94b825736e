#include "console/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "console/ForcedExit.h"

namespace vintrel {
namespace {

// The stop signals whose disposition is still the default (or a handler): one that the
// program was started with ignored must stay ignored, not be taken from a signalfd.
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

void Raise(int fd) {
  const std::uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void Fail(const char* what, int error) {
  throw std::system_error(error, std::system_category(), std::string("cannot watch for Ctrl+C: ") + what);
}

}  // namespace

const char* const StopSignals::kStatusesHelp = "129 stopped by SIGHUP; 130 stopped by Ctrl+C; 143 stopped by SIGTERM";

// A signalfd for the stop signals, read by a thread of its own; an eventfd to end that thread.
struct StopSignals::Impl {
  std::stop_source Source;
  std::atomic<int> Signal{0};
  int SignalFd = -1;
  int QuitFd = -1;
  bool Blocked = false;
  std::thread Watcher;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (Watcher.joinable()) {
      Raise(QuitFd);
      Watcher.join();
    }
    Release();
  }

  void Watch();
  void Release() noexcept;
};

StopSignals::StopSignals() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  const sigset_t set = StopSet();
  // The descriptor first: a program that cannot see its stop signals must not block them.
  impl.QuitFd = eventfd(0, EFD_CLOEXEC);
  if (impl.QuitFd < 0) {
    const int error = errno;
    impl.Release();
    Fail("eventfd", error);
  }
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    impl.Release();
    Fail("pthread_sigmask", error);
  }
  impl.Blocked = true;
  impl.SignalFd = signalfd(-1, &set, SFD_CLOEXEC);
  if (impl.SignalFd < 0) {
    const int error = errno;
    impl.Release();
    Fail("signalfd", error);
  }
  try {
    impl.Watcher = std::thread([&impl] { impl.Watch(); });
  } catch (const std::system_error&) {
    impl.Release();
    throw;
  }
}

StopSignals::~StopSignals() = default;

std::stop_token StopSignals::Token() const { return impl_->Source.get_token(); }
int StopSignals::Signal() const { return impl_->Signal.load(); }
void StopSignals::Finish(int /*status*/) {}

void StopSignals::Impl::Release() noexcept {
  for (int* fd : {&SignalFd, &QuitFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (Blocked) {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    Blocked = false;
  }
}

void StopSignals::Impl::Watch() {
  for (;;) {
    pollfd fds[2] = {{SignalFd, POLLIN, 0}, {QuitFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (read(SignalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    // The second signal means the user will not wait for the orderly stop; what the program
    // keeps on disk goes all the same.
    if (Signal.exchange(signal) != 0) EndProcessNow(128 + signal);
    Source.request_stop();
  }
}

}  // namespace vintrel
