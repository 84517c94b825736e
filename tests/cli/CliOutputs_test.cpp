// vintrel-cli's outputs end to end: a standard stream left not to wait is waited on; nothing is
// left on disk however the program ends; no output lands on another.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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

// A load of a moment: a trace of some 40 KiB, 18 JSON events.
const std::vector<BlockRecord> kBlocks = {{1, 3000, 0x30000, 0}, {1, 2048, 0x50000, 0}, {2, 2500, 0x60000, 0}};
// A load long enough for a reader to fall behind: 2048 data packets, a trace of some 9 MiB.
const std::vector<BlockRecord> kBigBlocks = {{1, 1 << 20, 0x30000, 0}, {2, 1 << 20, 0x200000, 0}};

struct Loader {
  explicit Loader(const std::vector<BlockRecord>& blocks = kBlocks)
      : image(test::MakeImage(blocks)), file("usbloader.bin", image.bytes) {}
  TestImage image;
  TempFile file;
};

// Every block reached the modem whole, byte for byte as in the file.
void ExpectWholeImage(const test::BootRomSimulator& modem, const TestImage& image) {
  const auto report = modem.Report();
  EXPECT_TRUE(report.ProtocolErrors.empty());
  ASSERT_EQ(report.Blocks.size(), image.data.size());
  for (std::size_t k = 0; k < image.data.size(); ++k) {
    EXPECT_TRUE(report.Blocks[k].Ended);
    EXPECT_TRUE(report.Blocks[k].Data == image.data[k]) << "block " << k << " differs from the file";
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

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

// A parent that left standard output in non-blocking mode: a full pipe is waited on, not taken
// for a reader that went; every event arrives or is counted, the end among them.
TEST(Cli, ANonBlockingStandardOutputIsWaitedOn) {
  ModemBench bench;
  ASSERT_EQ(bench.Plug(test::FirstModemRecord(), kPort0, test::kFirstModemSys), "");
  Loader loader(kBigBlocks);
  CliProcess::Setup setup;
  setup.NonBlockingOutput = true;
  setup.OutputReadPause = 1ms;
  CliProcess cli({"load", "--json", loader.file.Path()}, setup);
  ASSERT_EQ(cli.Wait(60s), 0) << cli.Err();
  ExpectWholeImage(bench.Modem(kPort0), loader.image);
  // start, per block: block, 1024 progress, block_done; end.
  const std::size_t all = 1 + kBigBlocks.size() * (2 + 1024) + 1;
  std::size_t got = 0, dropped = 0;
  std::string last;
  for (const auto& line : test::Lines(cli.Out())) {
    const auto event = nlohmann::json::parse(line);
    if (event["event"] == "output_dropped") {
      dropped += event["lines"].get<std::size_t>();
    } else {
      ++got;
      last = event["event"];
    }
  }
  EXPECT_EQ(got + dropped, all);
  EXPECT_EQ(last, "end");
}

// A trace into the file a standard stream goes to would cut it off and write over it: refused
// before either is written.
struct TraceOverStreamCase {
  const char* name;
  bool throughDevStdout;  // --trace /dev/stdout; else the file's own name
  bool onError;           // the stream is standard error; else standard output
  const char* says;
};

void PrintTo(const TraceOverStreamCase& c, std::ostream* out) { *out << c.name; }

class CliTraceOverAStream : public ::testing::TestWithParam<TraceOverStreamCase> {};

TEST_P(CliTraceOverAStream, IsRefusedBeforeAnythingIsWritten) {
  const auto& c = GetParam();
  ModemBench bench;
  ASSERT_EQ(bench.Plug(test::FirstModemRecord(), kPort0, test::kFirstModemSys), "");
  Loader loader;
  const std::string file = loader.file.Folder() + "/wire.txt";
  WriteFile(file, "kept\n");
  CliProcess::Setup setup;
  (c.onError ? setup.ErrorToFile : setup.OutputToFile) = file;
  CliProcess cli({"load", "--json", "--trace", c.throughDevStdout ? "/dev/stdout" : file, loader.file.Path()}, setup);
  ASSERT_EQ(cli.Wait(30s), 2) << cli.Err();
  const std::string now = ReadFile(file);
  EXPECT_EQ(now.rfind("kept\n", 0), 0u) << "cut off: " << now;
  EXPECT_NE((c.onError ? now : cli.Err()).find(c.says), std::string::npos) << cli.Err() << now;
  EXPECT_TRUE(bench.Modem(kPort0).Report().Packets.empty()) << "nothing reaches the modem";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CliTraceOverAStream,
    ::testing::Values(
        TraceOverStreamCase{
            "StandardOutput", false, false,
            "wire.txt is the file that standard output goes to (the same file, through a link or by "
            "name); the trace would write over it. Nothing is loaded; give the trace a file of its own"},
        TraceOverStreamCase{"StandardError", false, true, "wire.txt is the file that standard error goes to"},
        TraceOverStreamCase{"DevStdout", true, false, "--trace /dev/stdout is the file that standard output goes to"}),
    [](const auto& info) { return std::string(info.param.name); });

// `load L.bin > L.bin`: the shell emptied the loader before the program started; the refusal
// says so rather than that nothing was written into it.
class CliLoaderEmptiedByTheShell : public ::testing::TestWithParam<bool> {};

TEST_P(CliLoaderEmptiedByTheShell, SaysItIsEmptyNow) {
  const bool onError = GetParam();
  ModemBench bench;
  ASSERT_EQ(bench.Plug(test::FirstModemRecord(), kPort0, test::kFirstModemSys), "");
  Loader loader;
  CliProcess::Setup setup;
  (onError ? setup.ErrorToFile : setup.OutputToFile) = loader.file.Path();
  setup.Truncate = true;
  CliProcess cli({"load", loader.file.Path()}, setup);
  ASSERT_EQ(cli.Wait(30s), 2) << cli.Err();
  const std::string said = onError ? cli.Out() : cli.Err();
  EXPECT_NE(said.find(std::string("vintrel-cli: ") + (onError ? "standard error" : "standard output") +
                      " is the loader file usbloader.bin itself, which is empty now: the shell empties the file of a "
                      "> redirection before the program starts. Nothing is loaded; put the loader back in place and "
                      "send the output elsewhere\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("nothing written into it"), std::string::npos) << said;
  EXPECT_TRUE(bench.Modem(kPort0).Report().Packets.empty()) << "nothing reaches the modem";
}

INSTANTIATE_TEST_SUITE_P(Streams, CliLoaderEmptiedByTheShell, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StandardError" : "StandardOutput"; });

}  // namespace
}  // namespace vintrel
