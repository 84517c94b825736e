// The boot-ROM simulator on a new pseudo-terminal, for the Windows program under Wine: Wine
// opens a COM port that is a link to a pty, so this makes the link and serves the other end.
//
//   vintrel_pty_modem --link PATH [--at N=ACTION ...] [--otherwise ACTION] [--expect LOADER]
//                     [--report FILE]
//   vintrel_pty_modem --link PATH --deaf
//
// ACTION is ack, reject, silent, garbage or hangup; N counts the packets read from 0. It
// prints "ready" once the link is in place, serves until its standard input ends, then
// removes the link and writes the report of what it received (ending in a "verdict: " line).
// --deaf serves nothing: the pty's far side is held open and never read, so the line fills up
// like a device that stopped taking bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "ModemReport.h"
#include "support/BootRomSimulator.h"

namespace {

using vintrel::test::SimAction;

std::optional<SimAction> ActionNamed(const std::string& name) {
  if (name == "ack") return SimAction::Ack;
  if (name == "reject") return SimAction::Reject;
  if (name == "silent") return SimAction::Silent;
  if (name == "garbage") return SimAction::GarbageThenAck;
  if (name == "hangup") return SimAction::HangUp;
  return std::nullopt;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vintrel_pty_modem --link PATH [--at N=ACTION ...] [--otherwise ACTION] "
               "[--expect LOADER] [--report FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string link;
  std::string expectPath;
  std::string reportPath;
  vintrel::test::SimScript script;
  bool deaf = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--deaf") {
      deaf = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--link") {
      link = value;
    } else if (arg == "--expect") {
      expectPath = value;
    } else if (arg == "--report") {
      reportPath = value;
    } else if (arg == "--otherwise") {
      const auto action = ActionNamed(value);
      if (!action) return Usage();
      script.Otherwise(*action);
    } else if (arg == "--at") {
      const auto equals = value.find('=');
      if (equals == std::string::npos) return Usage();
      const auto action = ActionNamed(value.substr(equals + 1));
      if (!action) return Usage();
      script.At(std::strtoul(value.substr(0, equals).c_str(), nullptr, 10), *action);
    } else {
      return Usage();
    }
  }
  if (link.empty()) return Usage();
  if (deaf) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 2;
    const char* slave = ::ptsname(master);
    // Held open and raw, so that the master never sees "nobody there".
    const int held = slave != nullptr ? ::open(slave, O_RDWR | O_NOCTTY) : -1;
    termios t{};
    if (held < 0 || ::tcgetattr(held, &t) != 0) return 2;
    ::cfmakeraw(&t);
    (void)::tcsetattr(held, TCSANOW, &t);
    (void)::unlink(link.c_str());
    if (::symlink(slave, link.c_str()) != 0) return 2;
    std::cout << "ready " << slave << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    (void)::unlink(link.c_str());
    return 0;
  }

  std::optional<std::vector<vintrel::test::ExpectedBlock>> expected;
  if (!expectPath.empty()) {
    std::string error;
    expected = vintrel::test::ReadExpectedBlocks(expectPath, error);
    if (!expected) {
      std::fprintf(stderr, "vintrel_pty_modem: %s\n", error.c_str());
      return 2;
    }
  }

  vintrel::test::BootRomSimulator sim(script);
  std::string slave;
  try {
    slave = sim.StartOnNewPty();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vintrel_pty_modem: %s\n", e.what());
    return 2;
  }
  (void)::unlink(link.c_str());
  if (::symlink(slave.c_str(), link.c_str()) != 0) {
    std::perror("vintrel_pty_modem: symlink");
    return 2;
  }
  std::cout << "ready " << slave << std::endl;

  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  sim.Stop();
  (void)::unlink(link.c_str());

  const std::string text = vintrel::test::ReportText(sim.Report(), expected ? &*expected : nullptr);
  std::cout << text << std::flush;
  if (!reportPath.empty()) {
    std::ofstream out(reportPath);
    out << text;
    if (!out) return 1;
  }
  return 0;
}
