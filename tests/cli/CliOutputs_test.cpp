// vintrel-cli's outputs end to end: nothing is left on disk however the program ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "ModemBench.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using test::BlockRecord;
using test::CliProcess;
using test::ModemBench;
using test::SimScript;
using test::TempFile;
using test::TestImage;
using namespace std::chrono_literals;

const std::string kPort0 = "/dev/ttyUSB0";

// A load long enough for a reader to fall behind: 2048 data packets, a trace of some 9 MiB.
const std::vector<BlockRecord> kBigBlocks = {{1, 1 << 20, 0x30000, 0}, {2, 1 << 20, 0x200000, 0}};

struct Loader {
  explicit Loader(const std::vector<BlockRecord>& blocks)
      : image(test::MakeImage(blocks)), file("usbloader.bin", image.bytes) {}
  TestImage image;
  TempFile file;
};

// A folder of the test's own, given to the program as its TMPDIR: what the program keeps on
// disk while it runs (the loader's private copy) is there, and must be gone when it has ended.
struct PrivateTemp {
  PrivateTemp() {
    char name[] = "/tmp/vintrel-test-tmp.XXXXXX";
    path = mkdtemp(name) != nullptr ? name : "";
  }
  ~PrivateTemp() { std::filesystem::remove_all(path); }
  [[nodiscard]] std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    return names;
  }
  std::string path;
};

// A second stop signal ends the program at once, without the orderly stop: the loader's private
// copy goes all the same. Two signals sent together are read in the order of their numbers; the
// status is the second's, which only the forced end gives.
struct ForcedEndCase {
  const char* name;
  int first, second;
  int status;
};

void PrintTo(const ForcedEndCase& c, std::ostream* out) { *out << c.name; }

class CliForcedEnd : public ::testing::TestWithParam<ForcedEndCase> {};

TEST_P(CliForcedEnd, LeavesNothingOnDisk) {
  const auto& c = GetParam();
  ModemBench bench;
  ASSERT_EQ(bench.Plug(test::FirstModemRecord(), kPort0, test::kFirstModemSys, SimScript().After(3, 1100ms)), "");
  Loader loader(kBigBlocks);
  PrivateTemp temp;
  CliProcess::Setup setup;
  setup.Environment = {{"TMPDIR", temp.path}};
  CliProcess cli({"load", "--json", "--trace", loader.file.Folder() + "/wire.txt", loader.file.Path()}, setup);
  ASSERT_TRUE(bench.Modem(kPort0).WaitForPackets(4, 60s)) << cli.Err();
  ASSERT_EQ(temp.Left().size(), 1u) << "the loader's private copy is where the test looks";
  cli.Signal(c.first);
  cli.Signal(c.second);
  ASSERT_EQ(cli.Wait(30s), c.status) << cli.Err();
  EXPECT_TRUE(temp.Left().empty()) << temp.Left().front();
}

INSTANTIATE_TEST_SUITE_P(Signals, CliForcedEnd,
                         ::testing::Values(ForcedEndCase{"CtrlCThenSigterm", SIGINT, SIGTERM, 143},
                                           ForcedEndCase{"HangUpThenCtrlC", SIGHUP, SIGINT, 130},
                                           ForcedEndCase{"HangUpThenSigterm", SIGHUP, SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel
