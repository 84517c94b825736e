// A modem in boot mode for trying Vintrel without one: the boot-ROM simulator serves a line
// (standard input by default, which vintrel_boot_testbed --modem makes the port's far side),
// acknowledges every good packet, says on standard error which blocks arrived, and prints a
// report of everything it received when it is stopped (SIGTERM, SIGINT, SIGHUP).
//
//   vintrel_sim_modem [--fd N] [--expect LOADER_FILE] [--report FILE]
//
// --fd      the descriptor to serve (default 0); it must be open for reading and writing
// --expect  hold the received blocks against this loader file's blocks
// --report  write the report to this file as well
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ModemReport.h"
#include "support/BootRomSimulator.h"

namespace {

constexpr const char* kName = "vintrel_sim_modem";
constexpr long kPollNs = 200'000'000;  // how often it looks for newly finished blocks

int Usage() {
  std::fprintf(stderr, "usage: %s [--fd N] [--expect LOADER_FILE] [--report FILE]\n", kName);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int fd = 0;
  std::string expectPath;
  std::string reportPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--fd") {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || value < 0 || value > 1'000'000) return Usage();
      fd = static_cast<int>(value);
    } else if (arg == "--expect") {
      expectPath = argv[++i];
    } else if (arg == "--report") {
      reportPath = argv[++i];
    } else {
      return Usage();
    }
  }

  std::optional<std::vector<vintrel::test::ExpectedBlock>> expected;
  if (!expectPath.empty()) {
    std::string error;
    expected = vintrel::test::ReadExpectedBlocks(expectPath, error);
    if (!expected) {
      std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
      return 2;
    }
  }
  const auto* against = expected ? &*expected : nullptr;

  // Taken by sigtimedwait below, never by a handler: the report is written in plain code.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  vintrel::test::BootRomSimulator sim;
  try {
    sim.StartOnFd(fd, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kName, e.what());
    return 2;
  }
  std::fprintf(stderr, "%s: boot ROM listening, every good packet is acknowledged\n", kName);

  std::size_t told = 0;  // blocks already announced
  const timespec poll{0, kPollNs};
  for (;;) {
    const int signal = sigtimedwait(&stops, nullptr, &poll);
    const auto report = sim.Report();
    while (told < report.Blocks.size() && report.Blocks[told].Ended) {
      std::fprintf(stderr, "%s: %s\n", kName, vintrel::test::BlockLine(report, told, against).c_str());
      ++told;
    }
    if (signal > 0) break;
  }

  sim.Stop();
  const std::string text = vintrel::test::ReportText(sim.Report(), against);
  std::fprintf(stderr, "\n%s: what the modem received\n%s", kName, text.c_str());
  if (!reportPath.empty()) {
    std::ofstream out(reportPath);
    out << text;
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", kName, reportPath.c_str());
      return 1;
    }
  }
  return 0;
}
