#include "linux/PosixSerialPort.h"
#include "Deadline.h"
#include "linux/PortFailureOf.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace vintrel {
namespace {

// The call that failed and the system's own words for why, e.g. "open: Permission denied".
std::string Reason(const std::string& what, int error) { return what + ": " + std::system_category().message(error); }

PortResult Failure(const std::string& what, int error) {
  const PortFailure kind = PortFailureOf(error);
  return PortResult::Failure(Reason(what, error), kind, std::string(LinuxPortAdvice(kind)));
}

// A hung-up tty (unplugged modem, closed pty master) reports these; so do revoked descriptors.
bool Gone(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// Errors that mean the device itself went away or broke, as opposed to "try again".
bool DeviceLost(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

constexpr int kStopped = -2;

// Waits for the given events until the deadline, or until stopFd (-1: none) is readable.
// Returns the revents, 0 on timeout, -1 when poll itself fails, kStopped on a stop.
int PollUntil(int fd, short events, SteadyTime deadline, int stopFd = -1) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(p, stopFd >= 0 ? 2 : 1, MsLeft(deadline));
    if (ready > 0) return stopFd >= 0 && p[1].revents != 0 ? kStopped : p[0].revents;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

speed_t SpeedOf(std::uint32_t baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

tcflag_t SizeFlag(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// n_tty reports a tty writable once fewer than this many bytes wait in its driver; the
// driver's completion of a transfer wakes such a poll.
constexpr int kWakeupChars = 256;
// How often a short queue is looked at: nothing wakes a waiter when it empties.
constexpr long kShortQueueStepNs = 200'000;
// Enough for any answer the boot protocol gives to one packet.
constexpr std::size_t kHoldBytes = 1024;

// What the download depends on, read back after the settings were applied; empty when all holds.
// Speed and framing are left out on purpose: a USB serial driver without line settings keeps
// its own (tcsetattr succeeds all the same), and its bytes go at bus speed whatever they say.
std::string MissingLineSetting(const termios& t) {
  if ((t.c_cflag & CRTSCTS) != 0) return "the device keeps RTS/CTS flow control on";
  if ((t.c_iflag & (IXON | IXOFF | IXANY)) != 0) return "the device keeps XON/XOFF flow control on";
  if ((t.c_cflag & CREAD) == 0) return "the device keeps its receiver off";
  if ((t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) != 0 || (t.c_oflag & OPOST) != 0 ||
      (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT)) != 0) {
    return "the device does not pass bytes unchanged";
  }
  return {};
}

// Interrupts a close that waits on the driver's closing_wait: the kernel waits interruptibly,
// then discards the transfers still queued and closes all the same. A real-time signal with a
// handler that does nothing, sent only to the closing thread while it closes.
int CloseNudgeSignal() { return SIGRTMIN + 5; }

void CloseWithoutWaiting(int fd) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait ends
    (void)::sigaction(CloseNudgeSignal(), &action, nullptr);
  });
  sigset_t nudge, before;
  sigemptyset(&nudge);
  sigaddset(&nudge, CloseNudgeSignal());
  (void)::pthread_sigmask(SIG_UNBLOCK, &nudge, &before);
  std::atomic<bool> closed{false};
  const pthread_t closer = ::pthread_self();
  std::thread nudger;
  try {
    // Repeated: a nudge that comes before the close reaches its wait is spent on nothing.
    nudger = std::thread([&] {
      while (!closed.load()) {
        (void)::pthread_kill(closer, CloseNudgeSignal());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had (a process or thread limit): the port is closed all the same, the
    // driver's closing wait included, rather than the program ending in the middle.
  }
  ::close(fd);
  closed.store(true);
  if (nudger.joinable()) nudger.join();
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

PosixSerialPort::~PosixSerialPort() { Close(); }

PortResult PosixSerialPort::Open(const std::string& devicePath) {
  if (fd_ >= 0) return PortResult::Failure("port already open");
  // Non-blocking so that neither a missing carrier nor a full buffer can hold a call.
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure("open", errno);

  // flock keeps out other copies of this program and any program that locks (root included);
  // TIOCEXCL keeps out everyone else who is not root.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return Failure("flock", error);
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    const int error = errno;
    ::close(fd);
    return Failure("ioctl TIOCEXCL", error);
  }
  fd_ = fd;
  LimitClosingWait();
  return PortResult::Success();
}

void PosixSerialPort::LimitClosingWait() {
  // A USB serial port's close waits up to 30 s for bytes a stuck modem never takes, and
  // tcflush does not empty the driver's transfers in flight. Where the driver lets us (root,
  // or a driver without the permission check), close without waiting while we hold the port;
  // the old value goes back at a clean close.
  serial_struct serial{};
  if (::ioctl(fd_, TIOCGSERIAL, &serial) != 0) {
    closeWaits_ = false;  // not a driver with a closing_wait
    return;
  }
  closeWaits_ = serial.closing_wait != ASYNC_CLOSING_WAIT_NONE;
  if (!closeWaits_) return;
  const unsigned short before = serial.closing_wait;
  serial.closing_wait = ASYNC_CLOSING_WAIT_NONE;
  if (::ioctl(fd_, TIOCSSERIAL, &serial) == 0) {
    savedClosingWait_ = before;
    closeWaits_ = false;
  }
}

PortResult PosixSerialPort::Configure(const LineSettings& settings) {
  if (fd_ < 0) return PortResult::Failure("port not open");
  const speed_t speed = SpeedOf(settings.BaudRate);
  if (speed == B0) return PortResult::Failure("unsupported baud rate " + std::to_string(settings.BaudRate));

  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return Failure("tcgetattr", errno);
  ::cfmakeraw(&t);  // no byte translation, no echo, no signals
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= SizeFlag(settings.DataBits) | CREAD | CLOCAL;
  if (settings.Parity != LineParity::None) t.c_cflag |= PARENB;
  if (settings.Parity == LineParity::Odd) t.c_cflag |= PARODD;
  if (settings.StopBits == 2) t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 0;  // a read returns at once with what has arrived
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) {
    return Failure("cfsetspeed", errno);
  }
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return Failure("tcsetattr", errno);

  // tcsetattr succeeds when any part was taken; check the parts the download depends on.
  termios back{};
  if (::tcgetattr(fd_, &back) != 0) return Failure("tcgetattr", errno);
  if (const std::string missing = MissingLineSetting(back); !missing.empty()) return PortResult::Failure(missing);

  int lines = 0;
  if (settings.RaiseDtr) lines |= TIOCM_DTR;
  if (settings.RaiseRts) lines |= TIOCM_RTS;
  if (lines != 0 && ::ioctl(fd_, TIOCMBIS, &lines) != 0) {
    // Pseudo-terminals and some adapters have no modem-control lines: nothing to raise. A boot
    // ROM may stall the control request (EPIPE), or the driver cannot send it (EIO): the data
    // pipes work all the same, so the lines are asked for but never a reason to refuse the port.
    // A device that is really gone shows up at the first write or wait.
    const int error = errno;
    if (error != ENOTTY && error != EINVAL && error != EPIPE && error != EIO) return Failure("ioctl TIOCMBIS", error);
  }
  // A tty keeps its input while anyone holds it open; a fresh port starts empty, so a late
  // reply from an earlier session cannot answer this session's first packet.
  ::tcflush(fd_, TCIFLUSH);
  return PortResult::Success();
}

LinkStatus PosixSerialPort::Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
  return Noted(WriteAll(bytes, timeoutMs));
}

LinkStatus PosixSerialPort::Drain(std::uint32_t timeoutMs) { return Noted(DrainQueue(timeoutMs)); }

LinkStatus PosixSerialPort::Noted(LinkStatus status) {
  if (status == LinkStatus::Failed) failed_ = true;
  return status;
}

LinkStatus PosixSerialPort::WriteAll(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
  if (fd_ < 0) return LinkStatus::Failed;
  const SteadyTime deadline = DeadlineAfter(timeoutMs);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && DeviceLost(errno)) return LinkStatus::Failed;
    if (n < 0 && errno == EINTR) continue;
    // The output buffer is full: wait for room, but not past the deadline nor a stop.
    const int revents = PollUntil(fd_, POLLOUT, deadline, stopFd_);
    if (revents <= 0 || Gone(static_cast<short>(revents))) return LinkStatus::Failed;
  }
  return LinkStatus::Ok;
}

LinkStatus PosixSerialPort::DrainQueue(std::uint32_t timeoutMs) {
  if (fd_ < 0) return LinkStatus::Failed;
  // tcdrain cannot be bounded, and on a hung-up tty it reports success. Follow the driver's
  // own queue instead: the nominal baud says nothing on USB, where a packet leaves in one
  // transfer and the driver counts it (or, like cdc-acm, a whole buffer) until it completes.
  const SteadyTime deadline = DeadlineAfter(timeoutMs);
  bool completionWakes = true;  // until the driver shows otherwise
  bool woken = false;
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
      if (errno == EINTR) continue;
      // A device that keeps no visible queue has nothing to drain; a hung-up one gives EIO.
      return errno == ENOTTY || errno == EINVAL ? LinkStatus::Ok : LinkStatus::Failed;
    }
    if (queued <= 0) return LinkStatus::Ok;
    if (MsLeft(deadline) == 0) return LinkStatus::Failed;
    const bool longQueue = queued >= kWakeupChars;
    // Writable while the queue is still long: this driver does not wake us at completion.
    if (woken && longQueue) completionWakes = false;
    woken = false;

    int ready = 0;
    // The stop is watched too: a device that stalls must not hold a stop for the deadline.
    pollfd p[2] = {{fd_, 0, 0}, {stopFd_, POLLIN, 0}};
    const nfds_t count = stopFd_ >= 0 ? 2 : 1;
    if (longQueue && completionWakes) {
      // Sleeps until the driver has sent all but a short tail (on USB: the whole transfer).
      p[0].events = POLLOUT;
      ready = ::poll(p, count, MsLeft(deadline));
      woken = ready > 0 && (p[0].revents & POLLOUT) != 0;
    } else {
      // A short tail (a small packet on USB, the last bytes on a UART): look again shortly;
      // a poll with no events still wakes at once on a hang-up.
      const auto left = deadline - std::chrono::steady_clock::now();
      const long ns = std::clamp<long long>(std::chrono::nanoseconds(left).count(), 0, kShortQueueStepNs);
      const timespec step{0, ns};
      ready = ::ppoll(p, count, &step, nullptr);
    }
    if (ready < 0 && errno != EINTR) return LinkStatus::Failed;
    if (ready > 0 && count == 2 && p[1].revents != 0) return LinkStatus::Failed;
    if (ready > 0 && Gone(p[0].revents)) {
      // The device answered and went while its packet was draining: keep the answer if the
      // tty still gives it.
      Hold();
      return LinkStatus::Failed;
    }
  }
}

void PosixSerialPort::Hold() {
  std::uint8_t buffer[kHoldBytes];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n > 0) held_.insert(held_.end(), buffer, buffer + n);
}

ReadResult PosixSerialPort::ReadAvailable(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return {LinkStatus::Failed, 0};
  if (!held_.empty() && !buffer.empty()) {
    const std::size_t n = std::min(buffer.size(), held_.size());
    std::copy_n(held_.begin(), n, buffer.begin());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    return {LinkStatus::Ok, n};
  }
  // The wait just before found input and the device still there: read at once. A hang-up
  // since then shows as an error or as nothing read, and the poll below looks again.
  const bool readable = readableSeen_;
  readableSeen_ = false;
  if (readable && !buffer.empty()) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return {LinkStatus::Ok, static_cast<std::size_t>(n)};
    if (n < 0 && DeviceLost(errno)) return {LinkStatus::Failed, 0};
  }
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, 0);
  // Nothing has arrived: a read would only say so again.
  if (ready <= 0) return {LinkStatus::Ok, 0};
  // Read before judging a hang-up: an answer that came just before it may still be there,
  // and it is the modem's verdict on the packet. A hung-up tty reads as empty.
  if (!buffer.empty() && (p.revents & POLLIN) != 0) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return {LinkStatus::Ok, static_cast<std::size_t>(n)};
    if (n < 0 && DeviceLost(errno)) return {LinkStatus::Failed, 0};
  }
  if (Gone(p.revents)) return {LinkStatus::Failed, 0};
  return {LinkStatus::Ok, 0};
}

WaitResult PosixSerialPort::WaitReadable(std::uint32_t timeoutMs) {
  if (fd_ < 0) return WaitResult::Failed;
  if (!held_.empty()) return WaitResult::Readable;
  const int revents = PollUntil(fd_, POLLIN, DeadlineAfter(timeoutMs));
  if (revents < 0) return WaitResult::Failed;
  // What arrived before a hang-up is still read: a modem that answers and then leaves the bus
  // (the boot ROM starting the loader) has answered. It is read now, not counted first: after
  // a hang-up every ioctl of a USB tty fails, FIONREAD too.
  if (Gone(static_cast<short>(revents))) {
    if ((revents & POLLIN) != 0) Hold();
    return held_.empty() ? WaitResult::Failed : WaitResult::Readable;
  }
  readableSeen_ = (revents & POLLIN) != 0;
  return revents == 0 ? WaitResult::TimedOut : WaitResult::Readable;
}

void PosixSerialPort::Close() {
  if (fd_ < 0) return;
  // The exclusive flag belongs to the tty, not to this descriptor: clear it so that the next
  // opener is not refused while someone else still holds the device.
  (void)::ioctl(fd_, TIOCNXCL);
  int queued = 0;
  const bool empty = ::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued == 0;
  // After a failed write or drain nothing queued is wanted any more: a close must not wait
  // for a modem that stopped reading.
  if (failed_ || !empty) (void)::tcflush(fd_, TCOFLUSH);
  if (savedClosingWait_ && empty) {
    serial_struct serial{};
    if (::ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
      serial.closing_wait = *savedClosingWait_;
      (void)::ioctl(fd_, TIOCSSERIAL, &serial);
    }
  }
  // A user without CAP_SYS_ADMIN cannot change closing_wait, and tcflush does not empty the
  // transfers in flight: the close itself must not wait for them.
  if (!empty && closeWaits_) {
    CloseWithoutWaiting(fd_);
  } else {
    ::close(fd_);  // also drops the flock
  }
  fd_ = -1;
  readableSeen_ = false;
  held_.clear();
  failed_ = false;
  closeWaits_ = false;
  savedClosingWait_.reset();
}

}  // namespace vintrel
