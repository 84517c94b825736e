// How much two modems loaded at once (vintrel-cli load --all) cost against each alone: the
// real program in an emulated machine with two boot-mode modems. Prints figures; asserts
// nothing about time.
//
//   CliParallel_bench [--smoke]
//
// Two settings: a 115200-baud line in front of each simulated modem (as a real boot ROM: the
// line is the limit), and modems that answer at once (the program's own work is the limit).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "ModemBench.h"
#include "support/TempLoaderFile.h"

namespace {

using namespace vintrel::test;

double RunSeconds(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  CliProcess cli(args);
  const auto status = cli.Wait(std::chrono::minutes(10));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) {
    std::fprintf(stderr, "vintrel-cli failed (%d):\n%s\n", status.value_or(-1), cli.Err().c_str());
    std::exit(1);
  }
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Measure(const char* setting, std::uint32_t baud, std::uint32_t blockBytes, int rounds) {
  // Two blocks, the second with a short last packet.
  const TestImage image = MakeImage({{1, blockBytes, 0x30000, 0}, {2, blockBytes + 100, 0x40000, 0}});
  TempFile loader("usbloader.bin", image.bytes);
  std::vector<double> first, second, both;
  for (int round = 0; round < rounds; ++round) {
    ModemBench bench;
    if (!bench.Plug(FirstModemRecord(), "/dev/ttyUSB0", kFirstModemSys, {}, false, baud).empty() ||
        !bench.Plug(SecondModemRecord(), "/dev/ttyUSB1", kSecondModemSys, {}, false, baud).empty()) {
      std::fprintf(stderr, "cannot set up the emulated modems\n");
      std::exit(1);
    }
    first.push_back(RunSeconds({"load", "--port", "ttyUSB0", loader.Path()}));
    second.push_back(RunSeconds({"load", "--port", "ttyUSB1", loader.Path()}));
    both.push_back(RunSeconds({"load", "--all", loader.Path()}));
  }
  const double a = Median(first), b = Median(second), ab = Median(both);
  std::printf(
      "%-34s %8.1f KiB  ttyUSB0 alone %7.3f s  ttyUSB1 alone %7.3f s  both at once %7.3f s  "
      "both / slower alone %.2f\n",
      setting, static_cast<double>(image.bytes.size()) / 1024.0, a, b, ab, ab / std::max(a, b));
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const int rounds = smoke ? 1 : 5;
  std::printf("median of %d rounds, wall time of the whole program\n", rounds);
  Measure("115200-baud line to each modem", 115200, smoke ? 2048 : 24 * 1024, rounds);
  Measure("modems that answer at once", 0, smoke ? 4096 : 2 * 1024 * 1024, rounds);
  return 0;
}
