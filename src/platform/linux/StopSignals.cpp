#include "linux/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "ForcedExit.h"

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

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  // The descriptors first: a program that cannot see its stop signals must not block them.
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    const int error = errno;
    Release();
    Fail("eventfd", error);
  }
  quitFd_ = eventfd(0, EFD_CLOEXEC);
  if (quitFd_ < 0) {
    const int error = errno;
    Release();
    Fail("eventfd", error);
  }
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    Release();
    Fail("pthread_sigmask", error);
  }
  blocked_ = true;
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  if (signalFd_ < 0) {
    const int error = errno;
    Release();
    Fail("signalfd", error);
  }
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {
    Release();
    throw;
  }
}

StopSignals::~StopSignals() {
  if (watcher_.joinable()) {
    Raise(quitFd_);
    watcher_.join();
  }
  Release();
}

void StopSignals::Release() noexcept {
  for (int* fd : {&signalFd_, &stopFd_, &quitFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (blocked_) {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    blocked_ = false;
  }
}

void StopSignals::Watch() {
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {quitFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    // The second signal means the user will not wait for the orderly stop; what the program
    // keeps on disk goes all the same.
    if (signal_.exchange(signal) != 0) EndProcessNow(128 + signal);
    source_.request_stop();
    Raise(stopFd_);
  }
}

}  // namespace vintrel
