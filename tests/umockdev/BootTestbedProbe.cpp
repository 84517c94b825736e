// Checks, from inside vintrel_boot_testbed, what a program started there sees: detection
// lists and preselects the boot-mode port, and bytes written to it reach the modem
// simulator and its answer comes back. With --usb-serial the port must behave as a USB serial
// driver's (vintrel_boot_testbed --usb-serial): the real port code configures it although it
// keeps 9600 baud, and drains it.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "detect/DeviceDetection.h"
#include "link/SerialLink.h"
#include "linux/PosixSerialPort.h"
#include "linux/UdevDeviceSource.h"

namespace {

// The real port over the emulated USB serial port: 9600 kept, raw, the packet drained.
int ProbeUsbSerial() {
  vintrel::PosixSerialPort port;
  if (const auto opened = port.Open("/dev/ttyUSB0"); !opened.Ok) {
    std::fprintf(stderr, "open: %s\n", opened.Reason.c_str());
    return 1;
  }
  if (const auto configured = port.Configure(vintrel::kBootLineSettings); !configured.Ok) {
    std::fprintf(stderr, "configure: %s\n", configured.Reason.c_str());
    return 1;
  }
  termios t{};
  tcgetattr(port.Fd(), &t);
  if (cfgetospeed(&t) != B9600) {
    std::fprintf(stderr, "the port took the speed: not a USB serial port\n");
    return 1;
  }
  const std::uint8_t ping[] = {'p', 'i', 'n', 'g'};
  if (port.Write(ping, 2000) != vintrel::LinkStatus::Ok || port.Drain(2000) != vintrel::LinkStatus::Ok) {
    std::fprintf(stderr, "write or drain failed\n");
    return 1;
  }
  std::string reply;
  while (reply.size() < 4 && port.WaitReadable(10000) == vintrel::WaitResult::Readable) {
    std::uint8_t buffer[8];
    const auto r = port.ReadAvailable(buffer);
    if (r.Status != vintrel::LinkStatus::Ok) break;
    reply.append(reinterpret_cast<const char*>(buffer), r.Count);
  }
  if (reply != "PING") {
    std::fprintf(stderr, "modem answered '%s'\n", reply.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vintrel::UdevDeviceSource source;
  const vintrel::Detection found = vintrel::DetectPorts(source);
  const auto entry = found.Preselected < 0
                         ? std::string()
                         : vintrel::EntryText(found.Ports[static_cast<std::size_t>(found.Preselected)]);
  if (entry != "ttyUSB0 - Balong USB boot [BOOT_3G]") {
    std::fprintf(stderr, "selected entry: '%s'\n", entry.c_str());
    return 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--usb-serial") == 0) return ProbeUsbSerial();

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
