// Makes chosen pseudo-terminals answer, to the program that loads this library, as the tty of
// a USB serial driver does (drivers/usb/serial: option, the generic driver; drivers/usb/class:
// cdc-acm), so that the real port code runs against them:
//
//  - tcsetattr keeps the line's speed and every hardware bit of c_cflag but HUPCL, CREAD and
//    CLOCAL, and succeeds (usb-serial without a driver set_termios: tty_termios_copy_hw);
//  - TIOCOUTQ counts what the program wrote and the bus has not carried to the modem yet: the
//    transfer still in flight; an overcounting driver (cdc-acm) reports whole busy write
//    buffers instead;
//  - poll reports POLLOUT only once fewer than 256 bytes are queued, as n_tty does, and is
//    woken when the bus has carried them (the driver's completion);
//  - tcdrain waits until the queue is empty, with no time limit, as the kernel's does;
//  - close waits for a queue that does not empty up to the port's closing_wait (30 s unless
//    TIOCSSERIAL changed it; tcflush does not shorten it, as on option), and TIOCMBIS and
//    TIOCSSERIAL fail as the device or the user's rights make them.
//
// Everything else, and every other descriptor, goes to the C library untouched. Once the
// device is gone (the wire has closed the pty master) the pty's own hang-up answers as the
// kernel's does for a vanished USB device: write EIO, read 0, poll POLLHUP, ioctl EIO.
//
// The counts live in a memory file shared with the wire (UsbSerialCounters). Ports are
// attached by the test through vintrel_usb_serial_attach (found with dlsym), or for a program
// started by a test bed by the environment:
//   VINTREL_USB_SERIAL=<slave device number>:<counters descriptor>:<write buffer size or 0>
#include <dlfcn.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "UsbSerialCounters.h"

namespace {

using vintrel::test::UsbSerialCounters;

constexpr int kWakeupChars = 256;            // n_tty: POLLOUT below this many queued bytes
constexpr long kCompletionCheckNs = 50'000;  // how often a waiter looks whether the far side read
constexpr int kMaxPorts = 8;

using TcsetattrFn = int (*)(int, int, const termios*);
using TcdrainFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PollFn = int (*)(pollfd*, nfds_t, int);
using PpollFn = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
using CloseFn = int (*)(int);

struct Port {
  dev_t slave = 0;
  UsbSerialCounters* counters = nullptr;  // mapped; null for a free slot
  int writeSize = 0;                      // 0: the exact count in flight
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Port g_ports[kMaxPorts];
std::atomic<int> g_attached{0};

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

TcsetattrFn RealTcsetattr() {
  static const auto fn = Real<TcsetattrFn>("tcsetattr");
  return fn;
}
TcdrainFn RealTcdrain() {
  static const auto fn = Real<TcdrainFn>("tcdrain");
  return fn;
}
WriteFn RealWrite() {
  static const auto fn = Real<WriteFn>("write");
  return fn;
}
IoctlFn RealIoctl() {
  static const auto fn = Real<IoctlFn>("ioctl");
  return fn;
}
CloseFn RealClose() {
  static const auto fn = Real<CloseFn>("close");
  return fn;
}
PollFn RealPoll() {
  static const auto fn = Real<PollFn>("poll");
  return fn;
}
PpollFn RealPpoll() {
  static const auto fn = Real<PpollFn>("ppoll");
  return fn;
}

// The attached port behind a descriptor, by its device number; 0 when it is none.
dev_t AttachedDevice(int fd) {
  if (g_attached.load(std::memory_order_acquire) == 0 || fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  pthread_mutex_lock(&g_lock);
  dev_t found = 0;
  for (const Port& p : g_ports) {
    if (p.counters != nullptr && p.slave == st.st_rdev) found = p.slave;
  }
  pthread_mutex_unlock(&g_lock);
  return found;
}

// Bytes in flight as the driver reports them, or -1 once the device is gone (the pty's own
// hang-up answers from then on).
int Queued(dev_t slave) {
  pthread_mutex_lock(&g_lock);
  int result = -1;
  for (const Port& p : g_ports) {
    if (p.counters == nullptr || p.slave != slave || p.counters->Gone.load() != 0) continue;
    const auto written = p.counters->Written.load();
    const auto taken = p.counters->Taken.load();
    const auto inFlight = static_cast<int>(written > taken ? written - taken : 0);
    result = p.writeSize > 0 && inFlight > 0 ? (inFlight + p.writeSize - 1) / p.writeSize * p.writeSize : inFlight;
  }
  pthread_mutex_unlock(&g_lock);
  return result;
}

// The shared counts of the attached port; null when it is none.
UsbSerialCounters* CountersOf(dev_t slave) {
  pthread_mutex_lock(&g_lock);
  UsbSerialCounters* found = nullptr;
  for (const Port& p : g_ports) {
    if (p.counters != nullptr && p.slave == slave) found = p.counters;
  }
  pthread_mutex_unlock(&g_lock);
  return found;
}

void CountWritten(dev_t slave, ssize_t count) {
  pthread_mutex_lock(&g_lock);
  for (const Port& p : g_ports) {
    if (p.counters != nullptr && p.slave == slave) p.counters->Written.fetch_add(static_cast<std::uint64_t>(count));
  }
  pthread_mutex_unlock(&g_lock);
}

void Pause() {
  const timespec step{0, kCompletionCheckNs};
  nanosleep(&step, nullptr);
}

long long NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

extern "C" {

// Makes the pty slave with this device number a USB serial port whose counts are in the
// memory file countersFd (mapped here; the descriptor may be closed afterwards). Returns 0, or
// -1 when the file cannot be mapped or every slot is taken.
__attribute__((visibility("default"))) int vintrel_usb_serial_attach(unsigned long long slave, int countersFd,
                                                                     int writeSize) {
  void* mapped = mmap(nullptr, sizeof(UsbSerialCounters), PROT_READ | PROT_WRITE, MAP_SHARED, countersFd, 0);
  if (mapped == MAP_FAILED) return -1;
  pthread_mutex_lock(&g_lock);
  int result = -1;
  for (Port& p : g_ports) {
    if (p.counters != nullptr) continue;
    p = {static_cast<dev_t>(slave), static_cast<UsbSerialCounters*>(mapped), writeSize};
    g_attached.fetch_add(1, std::memory_order_release);
    result = 0;
    break;
  }
  pthread_mutex_unlock(&g_lock);
  if (result != 0) munmap(mapped, sizeof(UsbSerialCounters));
  return result;
}

// Forgets the port.
__attribute__((visibility("default"))) void vintrel_usb_serial_detach(unsigned long long slave) {
  pthread_mutex_lock(&g_lock);
  for (Port& p : g_ports) {
    if (p.counters != nullptr && p.slave == static_cast<dev_t>(slave)) {
      munmap(p.counters, sizeof(UsbSerialCounters));
      p = {};
      g_attached.fetch_sub(1, std::memory_order_release);
    }
  }
  pthread_mutex_unlock(&g_lock);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  const ssize_t written = RealWrite()(fd, bytes, count);
  if (written > 0) {
    if (const dev_t slave = AttachedDevice(fd); slave != 0) CountWritten(slave, written);
  }
  return written;
}

int tcsetattr(int fd, int action, const termios* requested) noexcept {
  if (requested == nullptr || AttachedDevice(fd) == 0) return RealTcsetattr()(fd, action, requested);
  termios current{};
  if (tcgetattr(fd, &current) != 0) return -1;
  termios applied = *requested;
  constexpr tcflag_t kSoftware = HUPCL | CREAD | CLOCAL;
  applied.c_cflag = (requested->c_cflag & kSoftware) | (current.c_cflag & ~kSoftware);
  applied.c_ispeed = current.c_ispeed;
  applied.c_ospeed = current.c_ospeed;
  return RealTcsetattr()(fd, action, &applied);
}

int tcdrain(int fd) {
  const dev_t slave = AttachedDevice(fd);
  if (slave == 0) return RealTcdrain()(fd);
  for (;;) {
    const int queued = Queued(slave);
    if (queued < 0) return RealTcdrain()(fd);  // unplugged meanwhile: the kernel's answer
    if (queued == 0) return 0;
    Pause();
  }
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  const bool ours = request == TIOCOUTQ || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET ||
                    request == TIOCGSERIAL || request == TIOCSSERIAL;
  const dev_t slave = ours ? AttachedDevice(fd) : 0;
  UsbSerialCounters* counters = slave != 0 ? CountersOf(slave) : nullptr;
  if (counters == nullptr || counters->Gone.load() != 0 || argument == nullptr)
    return RealIoctl()(fd, request, argument);
  switch (request) {
    case TIOCOUTQ: *static_cast<int*>(argument) = Queued(slave); return 0;
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
      if (const int error = counters->ModemLinesError.load(); error != 0) {
        errno = error;
        return -1;
      }
      return RealIoctl()(fd, request, argument);
    case TIOCGSERIAL: {
      auto* serial = static_cast<serial_struct*>(argument);
      *serial = {};
      serial->type = PORT_UNKNOWN;
      serial->closing_wait = static_cast<unsigned short>(counters->ClosingWaitCs.load());
      return 0;
    }
    case TIOCSSERIAL:
      if (const int error = counters->SerialSettingsError.load(); error != 0) {
        errno = error;
        return -1;
      }
      counters->ClosingWaitCs.store(static_cast<const serial_struct*>(argument)->closing_wait);
      return 0;
    default: return RealIoctl()(fd, request, argument);
  }
}

// The last close of a tty waits for its driver's queue up to closing_wait. The program's
// descriptor is its only one here, so every close of it counts.
int close(int fd) {
  if (const dev_t slave = AttachedDevice(fd); slave != 0) {
    if (UsbSerialCounters* counters = CountersOf(slave); counters != nullptr) {
      const int wait = counters->ClosingWaitCs.load();
      int waited = 0;
      bool interrupted = false;
      if (Queued(slave) > 0 && wait != ASYNC_CLOSING_WAIT_NONE) {
        waited = wait;
        const long long deadline = NowNs() + static_cast<long long>(wait) * 10'000'000LL;
        while (!interrupted && Queued(slave) > 0 && NowNs() < deadline) {
          const timespec step{0, kCompletionCheckNs};
          interrupted = nanosleep(&step, nullptr) != 0 && errno == EINTR;
        }
      }
      counters->LastCloseWaitCs.store(waited);
      counters->LastCloseInterrupted.store(interrupted ? 1 : 0);
    }
  }
  return RealClose()(fd);
}

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  if (g_attached.load(std::memory_order_acquire) == 0) return RealPoll()(fds, count, timeoutMs);
  std::vector<dev_t> slaves(count, 0);
  bool emulated = false;
  for (nfds_t i = 0; i < count; ++i) {
    if ((fds[i].events & POLLOUT) != 0) slaves[i] = AttachedDevice(fds[i].fd);
    emulated = emulated || slaves[i] != 0;
  }
  if (!emulated) return RealPoll()(fds, count, timeoutMs);

  const long long deadline = timeoutMs < 0 ? -1 : NowNs() + static_cast<long long>(timeoutMs) * 1'000'000LL;
  std::vector<pollfd> quiet(fds, fds + count);
  for (nfds_t i = 0; i < count; ++i) {
    if (slaves[i] != 0) quiet[i].events = static_cast<short>(quiet[i].events & ~POLLOUT);
  }
  for (;;) {
    int ready = RealPoll()(fds, count, 0);
    if (ready < 0) return ready;
    for (nfds_t i = 0; i < count; ++i) {
      if (slaves[i] == 0 || (fds[i].revents & POLLOUT) == 0) continue;
      if (Queued(slaves[i]) >= kWakeupChars) {
        fds[i].revents = static_cast<short>(fds[i].revents & ~POLLOUT);
        if (fds[i].revents == 0) --ready;
      }
    }
    if (ready != 0) return ready;
    const long long left = deadline < 0 ? kCompletionCheckNs : deadline - NowNs();
    if (left <= 0) return 0;
    // Anything else the caller waits for (input, a hang-up) still ends the pause at once.
    const timespec pause{0, left < kCompletionCheckNs ? left : kCompletionCheckNs};
    if (RealPpoll()(quiet.data(), count, &pause, nullptr) < 0 && errno != EINTR) return -1;
  }
}

}  // extern "C"

namespace {

// A program started by a test bed learns its port from the environment, before main.
__attribute__((constructor)) void AttachFromEnvironment() {
  const char* setting = std::getenv("VINTREL_USB_SERIAL");
  if (setting == nullptr) return;
  unsigned long long slave = 0;
  int counters = -1, writeSize = 0;
  if (std::sscanf(setting, "%llu:%d:%d", &slave, &counters, &writeSize) == 3 && counters >= 0) {
    (void)vintrel_usb_serial_attach(slave, counters, writeSize);
    close(counters);  // mapped now; the program under test should not inherit strays
  }
}

}  // namespace
