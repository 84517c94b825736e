#include "posix/PosixSerialPort.h"
#include "posix/PortFailureOf.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace vintrel {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The call that failed and the system's own words for why, e.g. "open: Permission denied".
std::string Reason(const std::string& what, int error) {
  return what + ": " + std::system_category().message(error);
}

PortResult Failure(const std::string& what, int error) {
  return PortResult::Failure(Reason(what, error), PortFailureOf(error));
}

SteadyTime DeadlineAfter(std::uint32_t timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Milliseconds left until the deadline, rounded up so that a wait never ends early; 0 once past.
int MsLeft(SteadyTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= SteadyTime::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// A hung-up tty (unplugged modem, closed pty master) reports these; so do revoked descriptors.
bool Gone(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// Errors that mean the device itself went away or broke, as opposed to "try again".
bool DeviceLost(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

// Waits for the given events until the deadline. Returns the revents, 0 on timeout, -1 when
// poll itself fails.
int PollUntil(int fd, short events, SteadyTime deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, MsLeft(deadline));
    if (ready > 0) return p.revents;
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

// Milliseconds that queued bytes need on the wire (10 bits each); a short sleep while draining.
int QueueTimeMs(int queued, std::uint32_t baud) {
  const long long ms = static_cast<long long>(queued) * 10 * 1000 / std::max<std::uint32_t>(baud, 1);
  return static_cast<int>(std::clamp<long long>(ms, 1, 1000));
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
  return PortResult::Success();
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

  // tcsetattr succeeds when any part was taken; check the parts the modem depends on.
  termios back{};
  if (::tcgetattr(fd_, &back) != 0) return Failure("tcgetattr", errno);
  if (::cfgetospeed(&back) != speed || (back.c_cflag & CSIZE) != SizeFlag(settings.DataBits) ||
      (back.c_cflag & CRTSCTS) != 0 || (back.c_iflag & (IXON | IXOFF)) != 0) {
    return PortResult::Failure("the device did not take the line settings");
  }

  int lines = 0;
  if (settings.RaiseDtr) lines |= TIOCM_DTR;
  if (settings.RaiseRts) lines |= TIOCM_RTS;
  if (lines != 0 && ::ioctl(fd_, TIOCMBIS, &lines) != 0) {
    // Pseudo-terminals and some adapters have no modem-control lines: nothing to raise.
    if (errno != ENOTTY && errno != EINVAL) return Failure("ioctl TIOCMBIS", errno);
  }
  // A tty keeps its input while anyone holds it open; a fresh port starts empty, so a late
  // reply from an earlier session cannot answer this session's first packet.
  ::tcflush(fd_, TCIFLUSH);
  baud_ = settings.BaudRate;
  return PortResult::Success();
}

LinkStatus PosixSerialPort::Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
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
    // The output buffer is full: wait for room, but not past the deadline.
    const int revents = PollUntil(fd_, POLLOUT, deadline);
    if (revents <= 0 || Gone(static_cast<short>(revents))) return LinkStatus::Failed;
  }
  return LinkStatus::Ok;
}

LinkStatus PosixSerialPort::Drain(std::uint32_t timeoutMs) {
  if (fd_ < 0) return LinkStatus::Failed;
  // tcdrain cannot be bounded, so watch the output queue empty instead.
  const SteadyTime deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
      if (errno == EINTR) continue;
      // A device that keeps no visible queue has nothing to drain.
      return errno == ENOTTY || errno == EINVAL ? LinkStatus::Ok : LinkStatus::Failed;
    }
    if (queued <= 0) return LinkStatus::Ok;
    const int left = MsLeft(deadline);
    if (left == 0) return LinkStatus::Failed;
    // Sleep about as long as the queue needs; poll with no events wakes early on a hang-up.
    pollfd p{fd_, 0, 0};
    const int ready = ::poll(&p, 1, std::min(left, QueueTimeMs(queued, baud_)));
    if (ready > 0 && Gone(p.revents)) return LinkStatus::Failed;
  }
}

ReadResult PosixSerialPort::ReadAvailable(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return {LinkStatus::Failed, 0};
  // A hung-up tty reads as empty, not as an error: ask poll whether the device is still there.
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && Gone(p.revents)) return {LinkStatus::Failed, 0};
  if (buffer.empty()) return {LinkStatus::Ok, 0};
  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  if (n > 0) return {LinkStatus::Ok, static_cast<std::size_t>(n)};
  if (n < 0 && DeviceLost(errno)) return {LinkStatus::Failed, 0};
  return {LinkStatus::Ok, 0};
}

WaitResult PosixSerialPort::WaitReadable(std::uint32_t timeoutMs) {
  if (fd_ < 0) return WaitResult::Failed;
  const int revents = PollUntil(fd_, POLLIN, DeadlineAfter(timeoutMs));
  if (revents < 0 || Gone(static_cast<short>(revents))) return WaitResult::Failed;
  return revents == 0 ? WaitResult::TimedOut : WaitResult::Readable;
}

void PosixSerialPort::Close() {
  if (fd_ < 0) return;
  // The exclusive flag belongs to the tty, not to this descriptor: clear it so that the next
  // opener is not refused while someone else still holds the device.
  (void)::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also drops the flock
  fd_ = -1;
}

}  // namespace vintrel
