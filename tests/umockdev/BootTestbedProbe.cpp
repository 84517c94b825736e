// Checks, from inside vintrel_boot_testbed, what a program started there sees: detection
// lists and preselects the boot-mode port, and bytes written to it reach the modem
// simulator and its answer comes back.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "link/DeviceDetection.h"
#include "posix/UdevDeviceSource.h"
#include "support/FakeControls.h"

int main() {
  vintrel::test::FakeControls controls;
  vintrel::UdevDeviceSource source;
  vintrel::DetectPorts(controls, source);
  const auto entry = controls.PortAt(controls.SelectedPort());
  if (entry != "ttyUSB0 - Balong USB boot [BOOT_3G]") {
    std::fprintf(stderr, "selected entry: '%s'\n", entry.c_str());
    return 1;
  }

  const int fd = open("/dev/ttyUSB0", O_RDWR | O_NOCTTY);
  if (fd < 0) {
    std::perror("/dev/ttyUSB0");
    return 1;
  }
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  if (write(fd, "ping", 4) != 4) return 1;

  // Bounded so that a broken testbed fails instead of hanging.
  std::string reply;
  pollfd readable{fd, POLLIN, 0};
  while (reply.size() < 4 && poll(&readable, 1, 10000) > 0) {
    char buffer[8];
    const auto n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (reply != "PING") {
    std::fprintf(stderr, "modem answered '%s'\n", reply.c_str());
    return 1;
  }
  return 0;
}
