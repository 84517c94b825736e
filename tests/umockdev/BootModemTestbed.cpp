// Runs a program inside an emulated machine that has a modem in boot mode on /dev/ttyUSB0,
// optionally with a modem simulator attached to the other side of that port.
//
//   vintrel_boot_testbed [--record FILE]... [--modem COMMAND] [--port DEVNODE] -- PROGRAM [ARG]...
//
// --record  umockdev record files to load (default: BootModem.umockdev from the source tree)
// --modem   a shell command that plays the modem: its standard input and output are the
//           controlling side of the port (default port /dev/ttyUSB0); it is stopped when
//           PROGRAM ends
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
#include <string>
#include <vector>

#include "Testbed.h"

namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";

volatile sig_atomic_t programPid = -1;

// Being stopped stops PROGRAM first, so that the testbed is torn down after it, not under it.
void ForwardSignal(int signal) {
  if (programPid > 0) kill(programPid, signal);
}

int Usage() {
  std::fprintf(stderr,
               "usage: vintrel_boot_testbed [--record FILE]... [--modem COMMAND] [--port DEVNODE] -- PROGRAM "
               "[ARG]...\n");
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
    // Raw from the start, as a real serial line: no echo of what the simulator sends first.
    if (held >= 0 && tcgetattr(held, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(held, TCSANOW, &raw);
    }
  }

  pid_t modemPid = -1;
  if (!modem.empty()) {
    modemPid = fork();
    if (modemPid == 0) {
      setpgid(0, 0);  // its own group, so that stopping it reaches what the shell started
      dup2(control, STDIN_FILENO);
      dup2(control, STDOUT_FILENO);
      if (held >= 0) close(held);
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
    const std::string preload = old && *old ? std::string(kPreload) + ":" + old : kPreload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execvp(argv[at], argv + at);
    std::perror(argv[at]);
    _exit(127);
  }
  programPid = program;
  struct sigaction forward{};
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
  if (held >= 0) close(held);
  return ExitStatus(status);
}
