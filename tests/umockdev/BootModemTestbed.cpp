// Runs a program inside an emulated machine that has a modem in boot mode on /dev/ttyUSB0,
// optionally with a modem simulator attached to the other side of that port.
//
//   vintrel_boot_testbed [--record FILE]... [--modem COMMAND] [--port DEVNODE]
//                        [--usb-serial option|cdc-acm [--unplug-after-answers N]] -- PROGRAM [ARG]...
//
// --record  umockdev record files to load (default: BootModem.umockdev from the source tree)
// --modem   a shell command that plays the modem: its standard input and output are the
//           controlling side of the port (default port /dev/ttyUSB0); it is stopped when
//           PROGRAM ends
// --usb-serial  the port behaves as that USB serial driver's tty does: it keeps its speed and
//           framing, and counts each packet in its output queue until the (paced) bus has
//           carried it to the modem; PROGRAM runs with the USB serial shim for that
// --unplug-after-answers  the device vanishes once PROGRAM has read N answer bytes, as a
//           boot ROM's port does when it starts the loader after the last acknowledgement
// PROGRAM runs with the umockdev preload library, so it sees the emulated /sys and /dev.
// The exit status is PROGRAM's; SIGTERM, SIGINT and SIGHUP are passed on to PROGRAM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Testbed.h"
#include "support/UsbSerialDouble.h"

namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";

volatile sig_atomic_t programPid = -1;

// Being stopped stops PROGRAM first, so that the testbed is torn down after it, not under it.
void ForwardSignal(int signal) {
  if (programPid > 0) kill(programPid, signal);
}

int Usage() {
  std::fprintf(stderr,
               "usage: vintrel_boot_testbed [--record FILE]... [--modem COMMAND] [--port DEVNODE] "
               "[--usb-serial option|cdc-acm [--unplug-after-answers N]] -- PROGRAM [ARG]...\n");
  return 2;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> records;
  std::string modem;
  std::string port = "/dev/ttyUSB0";
  std::string usbSerial;
  long unplugAfter = 0;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--") {
      ++at;
      break;
    }
    if (at + 1 >= argc) return Usage();
    if (arg == "--record") {
      records.emplace_back(argv[++at]);
    } else if (arg == "--modem") {
      modem = argv[++at];
    } else if (arg == "--port") {
      port = argv[++at];
    } else if (arg == "--usb-serial") {
      usbSerial = argv[++at];
      if (usbSerial != "option" && usbSerial != "cdc-acm") return Usage();
    } else if (arg == "--unplug-after-answers") {
      char* end = nullptr;
      unplugAfter = std::strtol(argv[++at], &end, 10);
      if (end == nullptr || *end != '\0' || unplugAfter <= 0) return Usage();
    } else {
      return Usage();
    }
  }
  if (at >= argc) return Usage();
  if (records.empty()) records.push_back(vintrel::test::RecordDir() + "/BootModem.umockdev");

  vintrel::test::Testbed testbed;
  for (const auto& record : records) {
    if (const auto error = testbed.Load(record); !error.empty()) {
      std::fprintf(stderr, "vintrel_boot_testbed: %s\n", error.c_str());
      return 2;
    }
  }
  const int control = testbed.ControlSide(port);
  if (!modem.empty() && control < 0) {
    std::fprintf(stderr, "vintrel_boot_testbed: %s is not an emulated port\n", port.c_str());
    return 2;
  }
  if (control >= 0) {
    if (const auto error = testbed.PassIoctlsThrough(port); !error.empty()) {
      std::fprintf(stderr, "vintrel_boot_testbed: %s\n", error.c_str());
      return 2;
    }
  }

  // Holding the port's own side open keeps the controlling side usable while PROGRAM has the
  // port closed: otherwise the simulator's reads fail with EIO until PROGRAM opens it.
  int held = -1;
  if (control >= 0) {
    const char* name = ptsname(control);
    held = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios raw{};
    if (held >= 0 && !usbSerial.empty()) {
      // As usb-serial starts every port: 9600 baud, canonical, echo; the program must cope.
      vintrel::test::UsbSerialDouble::SetUsbSerialLine(held, false);
    } else if (held >= 0 && tcgetattr(held, &raw) == 0) {
      // Raw from the start, as a real serial line: no echo of what the simulator sends first.
      cfmakeraw(&raw);
      tcsetattr(held, TCSANOW, &raw);
    }
  }

  // Between the port and the modem: the paced bus, whose counts the program's shim reads.
  std::unique_ptr<vintrel::test::UsbSerialDouble> usb;
  int modemSide = control;
  if (!usbSerial.empty()) {
    if (control < 0 || held < 0) {
      std::fprintf(stderr, "vintrel_boot_testbed: --usb-serial needs an emulated port\n");
      return 2;
    }
    vintrel::test::UsbSerialSetup setup;
    setup.Driver = usbSerial == "cdc-acm" ? vintrel::test::UsbDriver::CdcAcm : vintrel::test::UsbDriver::Option;
    usb = std::make_unique<vintrel::test::UsbSerialDouble>(control, held, setup);
    modemSide = usb->ModemFd();
    usb->UnplugAfterRepliesRead(static_cast<std::size_t>(unplugAfter));
  } else if (unplugAfter > 0) {
    return Usage();
  }

  pid_t modemPid = -1;
  if (!modem.empty()) {
    modemPid = fork();
    if (modemPid == 0) {
      setpgid(0, 0);  // its own group, so that stopping it reaches what the shell started
      dup2(modemSide, STDIN_FILENO);
      dup2(modemSide, STDOUT_FILENO);
      if (held >= 0) close(held);
      // Over the bus the modem has no business with the port itself; an unplug needs every
      // holder of the controlling side gone.
      if (usb && control > STDOUT_FILENO) close(control);
      execl("/bin/sh", "sh", "-c", modem.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (modemPid > 0) setpgid(modemPid, modemPid);
  }

  const pid_t program = fork();
  if (program == 0) {
    if (control >= 0) close(control);
    if (held >= 0) close(held);
    const char* old = std::getenv("LD_PRELOAD");
    std::string preload = old && *old ? std::string(kPreload) + ":" + old : kPreload;
    if (usb) {
      // The shim goes first, so that it answers for the port before umockdev passes ioctls on.
      const int counters = usb->CountersFd();
      fcntl(counters, F_SETFD, 0);
      setenv("VINTREL_USB_SERIAL", usb->ShimEnvironment(counters).c_str(), 1);
      preload = std::string(VINTREL_USB_SERIAL_SHIM) + ":" + preload;
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execvp(argv[at], argv + at);
    std::perror(argv[at]);
    _exit(127);
  }
  programPid = program;
  struct sigaction forward {};
  forward.sa_handler = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &forward, nullptr);

  int status = 1 << 8;
  if (program > 0) {
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (modemPid > 0) {
    kill(-modemPid, SIGTERM);
    waitpid(modemPid, nullptr, 0);
  }
  usb.reset();  // stops the bus before the port's sides close
  if (held >= 0) close(held);
  return ExitStatus(status);
}
