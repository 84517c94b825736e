/*
 * Emulates serial boot-mode modems on a umockdev testbed. Plug loads a record, opens the port's
 * own side in raw mode and attaches a BootRomSimulator to the control side, either directly or
 * through two PacedRelay threads over a socket pair that pace bytes at a baud rate. Plugged ports
 * live in plugged_, which Modem and StallLine search by devnode. The destructor closes each stop
 * pipe's write end first, so the relays return before their descriptors are closed.
 */
#include "ModemBench.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vintrel::test {
namespace {

// Carries bytes from one descriptor to the other no faster than a serial line of that speed
// (ten bits a byte), until stopFd is readable.
void PacedRelay(int from, int to, std::uint32_t baud, int stopFd) {
  using Clock = std::chrono::steady_clock;
  // When the simulated line finishes the bytes already sent; each chunk queues behind the last, so
  // a burst is delayed cumulatively rather than each chunk timed from now.
  auto lineFreeAt = Clock::now();
  std::uint8_t buffer[4096];
  for (;;) {
    pollfd fds[2] = {{from, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Closing the stop pipe's write end raises POLLHUP here, which ends both relays of a port.
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    // 4096 bytes at 115200 baud take 4096*10*1000000/115200 = 355555 microseconds of line time.
    lineFreeAt = std::max(lineFreeAt, Clock::now()) +
                 std::chrono::microseconds(static_cast<std::uint64_t>(n) * 10 * 1'000'000 / baud);
    std::this_thread::sleep_until(lineFreeAt);
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
      // On EAGAIN from the target, wait up to 100 ms for room and retry, so no bytes are dropped.
      if (w < 0 && errno == EAGAIN) {
        pollfd out{to, POLLOUT, 0};
        poll(&out, 1, 100);
        continue;
      }
      if (w <= 0) return;
      done += w;
    }
  }
}

}  // namespace

std::string FirstModemRecord() { return std::string(VINTREL_UMOCKDEV_RECORDS) + "/BootModem.umockdev"; }
std::string SecondModemRecord() { return std::string(VINTREL_CLI_TEST_DIR) + "/SecondBootModem.umockdev"; }

ModemBench::ModemBench() = default;

ModemBench::~ModemBench() {
  for (auto& p : plugged_) {
    if (p.Line[1] >= 0) close(p.Line[1]);  // ends the relays
    // Joining before Line[0] and the stop pipe's read end are closed keeps the relays from using
    // descriptors that are already closed.
    for (auto& relay : p.Relays) relay.join();
    for (const int fd : {p.Line[0], p.Line[2]}) {
      if (fd >= 0) close(fd);
    }
    p.Sim->Stop();
    if (p.Held >= 0) close(p.Held);
  }
  for (const int fd : locks_) close(fd);
}

std::string ModemBench::Plug(const std::string& record, const std::string& devnode, const std::string& sysPath,
                             SimScript script, bool announce, std::uint32_t lineBaud) {
  // Each early return comes before push_back, so a failed Plug adds nothing to plugged_.
  if (std::string error = testbed_.Load(record); !error.empty()) return error;
  const int control = testbed_.ControlSide(devnode);
  if (control < 0) return devnode + " is not an emulated port";
  if (std::string error = testbed_.PassIoctlsThrough(devnode); !error.empty()) return error;

  Plugged p;
  p.Devnode = devnode;
  const char* name = ptsname(control);
  p.Held = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  // Raw mode passes bytes unchanged, with no echo or line editing on the port's side.
  termios raw{};
  if (p.Held >= 0 && tcgetattr(p.Held, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(p.Held, TCSANOW, &raw);
  }
  p.Sim = std::make_unique<BootRomSimulator>(std::move(script));
  if (lineBaud == 0) {
    p.Sim->StartOnFd(control, false);
  } else {
    int pair[2];
    int stop[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "socketpair failed";
    if (pipe2(stop, O_CLOEXEC) != 0) return "pipe2 failed";
    // The socket pair stands in for the line: the simulator serves one end, and the relays carry
    // bytes between the other end and the control side.
    p.Sim->StartOnFd(pair[1], true);
    p.Line[0] = pair[0];
    p.Line[1] = stop[1];
    p.Line[2] = stop[0];
    // There is one relay per direction, and both watch the same stop pipe's read end.
    p.Relays.emplace_back(PacedRelay, control, pair[0], lineBaud, stop[0]);
    p.Relays.emplace_back(PacedRelay, pair[0], control, lineBaud, stop[0]);
  }
  plugged_.push_back(std::move(p));
  if (announce) testbed_.AnnounceAdded(sysPath);
  return {};
}

BootRomSimulator& ModemBench::Modem(const std::string& devnode) {
  for (auto& p : plugged_) {
    if (p.Devnode == devnode) return *p.Sim;
  }
  throw std::logic_error(devnode + " is not plugged in");
}

bool ModemBench::StallLine(const std::string& devnode) {
  for (auto& p : plugged_) {
    if (p.Devnode == devnode) return p.Held >= 0 && tcflow(p.Held, TCOOFF) == 0;
  }
  return false;
}

int ModemBench::HoldPort(const std::string& devnode) {
  const int control = testbed_.ControlSide(devnode);
  const char* name = control >= 0 ? ptsname(control) : nullptr;
  const int fd = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  // If another holder already has the lock, this descriptor is closed and -1 is returned; a
  // successful descriptor stays in locks_ until the destructor, so the lock is held for the
  // bench's lifetime.
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  if (fd >= 0) locks_.push_back(fd);
  return fd;
}

void ModemBench::Return(const std::string& usbSys, const std::string& portSys, const std::string& product) {
  // The files change first: by the time a program reads the news of the removal, the device at
  // the place is already the one that came back, as on a real machine.
  testbed_.SetAttribute(usbSys, "idProduct", product);
  // busAddress_ starts at 20, so the first Return sets devnum to 21, the next to 22.
  testbed_.SetAttribute(usbSys, "devnum", std::to_string(++busAddress_));
  testbed_.AnnounceRemoved(portSys);
  testbed_.AnnounceRemoved(usbSys);
  testbed_.AnnounceAdded(usbSys);
  testbed_.AnnounceAdded(portSys);
}

}  // namespace vintrel::test
