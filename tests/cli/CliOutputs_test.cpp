// vintrel-cli's outputs end to end: a reader that stalls or never comes costs trace lines, never
// a packet nor the stop; an output the system refuses to write is said, and gives its status;
// nothing is left on disk however the program ends; no output lands on another.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "ModemBench.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using Json = nlohmann::json;
using test::BlockRecord;
using test::CliProcess;
using test::ModemBench;
using test::SimAction;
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

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Tail(const std::string& text) { return text.substr(text.size() > 300 ? text.size() - 300 : 0); }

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

// A file system of a few pages (a tmpfs), so that a disk fills up; none where mounting is
// not permitted (not root, or no CAP_SYS_ADMIN in a container).
struct TinyDisk {
  explicit TinyDisk(std::size_t bytes) {
    char name[] = "/tmp/vintrel-test-disk.XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    folder = name;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted = true;
    } else {
      why = std::strerror(errno);
    }
  }
  ~TinyDisk() {
    if (mounted) umount2(folder.c_str(), MNT_DETACH);
    if (!folder.empty()) rmdir(folder.c_str());
  }
  // Takes every byte that is left.
  void Fill() const {
    const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string page(4096, '.');
    while (fd >= 0 && write(fd, page.data(), page.size()) > 0) {
    }
    for (char one = '.'; fd >= 0 && write(fd, &one, 1) > 0;) {
    }
    if (fd >= 0) close(fd);
  }
  std::string folder;
  bool mounted = false;
  std::string why;
};

// The JSON events on standard output; every line must be one.
std::vector<Json> Events(const std::string& out) {
  std::vector<Json> events;
  for (const auto& line : test::Lines(out)) events.push_back(Json::parse(line));
  return events;
}

// What the output_dropped events tell of one output: lines and bytes added up, the errors.
struct Told {
  std::uint64_t lines = 0, bytes = 0;
  std::vector<std::string> reasons, errors;
};
Told ToldOf(const std::vector<Json>& events, const std::string& output) {
  Told told;
  for (const auto& e : events) {
    if (e["event"] != "output_dropped" || e.value("output", "") != output) continue;
    told.lines += e["lines"].get<std::uint64_t>();
    told.bytes += e.value("bytes", std::uint64_t{0});
    told.reasons.push_back(e["reason"]);
    if (e.contains("error")) told.errors.push_back(e["error"]);
  }
  return told;
}

// A reader of the trace that stalls, never comes or comes late: the load goes on at its own
// pace with its own status, the stop is honoured at once, the trace's lines are counted and
// said where lost, and nothing stays in TMPDIR.
enum class TraceReader { StalledPipe, FifoNeverOpened, FifoOpenedLate };

struct TraceReaderCase {
  const char* name;
  TraceReader reader;
  int signal;  // sent in the middle of the load; 0: none
  int status;
  const char* says;  // on standard error
};

void PrintTo(const TraceReaderCase& c, std::ostream* out) { *out << c.name; }

class CliTraceReader : public ::testing::TestWithParam<TraceReaderCase> {};

TEST_P(CliTraceReader, CostsTraceLinesNeverPacketsNorTheStop) {
  const auto& c = GetParam();
  ModemBench bench;
  // Packet 1100 is answered a second late: a second in which a signal surely finds the load running.
  ASSERT_EQ(bench.Plug(test::FirstModemRecord(), kPort0, test::kFirstModemSys, SimScript().After(1100, 1100ms)), "");
  Loader loader(kBigBlocks);
  PrivateTemp temp;
  CliProcess::Setup setup;
  setup.Environment = {{"TMPDIR", temp.path}};
  std::string trace = "/dev/stdout";
  if (c.reader == TraceReader::StalledPipe) {
    setup.StallOutputAfterLines = 2;
  } else {
    trace = loader.file.Folder() + "/wire.fifo";
    ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0) << std::strerror(errno);
  }
  CliProcess cli({"load", "--trace", trace, loader.file.Path()}, setup);
  auto& modem = bench.Modem(kPort0);

  std::string read;
  std::thread lateReader;
  if (c.reader == TraceReader::FifoOpenedLate) {
    ASSERT_TRUE(modem.WaitForPackets(50, 60s)) << cli.Err();
    lateReader = std::thread([&read, trace] {
      const int fd = open(trace.c_str(), O_RDONLY | O_CLOEXEC);
      char buffer[65536];
      for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) read.append(buffer, n);
      if (fd >= 0) close(fd);
    });
  }
  ASSERT_TRUE(modem.WaitForPackets(1101, 60s))
      << "the load waits for the trace's reader at packet " << modem.Report().Packets.size() << "\n"
      << cli.Err();
  const auto signalled = std::chrono::steady_clock::now();
  if (c.signal != 0) cli.Signal(c.signal);
  ASSERT_EQ(cli.Wait(60s), c.status) << cli.Err();
  if (c.signal != 0) {
    // The load stops at the packet it is on, and the program ends within its bounds.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
    EXPECT_LT(modem.Report().Packets.size(), 1200u);
  } else {
    ExpectWholeImage(modem, loader.image);
  }
  if (lateReader.joinable()) {
    // A reader still waiting for a writer that never came is let go, to fail below.
    const int unblock = open(trace.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (unblock >= 0) close(unblock);
    lateReader.join();
  }

  const std::string err = cli.Err();
  if (getenv("DUMP")) fprintf(stderr, "=== ERR\n%s===\n", err.c_str());
  EXPECT_NE(err.find(c.says), std::string::npos) << err;
  if (c.reader == TraceReader::FifoOpenedLate) {
    // Everything waited for the reader: the whole trace, from its head to the port's close.
    EXPECT_EQ(read.rfind("# vintrel-cli wire trace, begun ", 0), 0u) << read.substr(0, 200);
    EXPECT_TRUE(EndsWith(read, " closed\n")) << Tail(read);
    EXPECT_EQ(err.find("incomplete"), std::string::npos) << err;
  } else {
    EXPECT_NE(err.find("vintrel-cli: --trace " + trace + " is incomplete: "), std::string::npos) << err;
  }
  EXPECT_TRUE(temp.Left().empty()) << temp.Left().front();
}

INSTANTIATE_TEST_SUITE_P(
    Readers, CliTraceReader,
    ::testing::Values(
        TraceReaderCase{"StalledPipe", TraceReader::StalledPipe, 0, 0,
                        "vintrel-cli: --trace /dev/stdout: its reader does not keep up; lines that find no room are "
                        "dropped, counted and marked where they are missing (the load goes on)\n"},
        TraceReaderCase{"StalledPipeThenSigterm", TraceReader::StalledPipe, SIGTERM, 143,
                        "its reader does not keep up"},
        TraceReaderCase{
            "FifoNeverOpened", TraceReader::FifoNeverOpened, 0, 0,
            "wire.fifo is a FIFO that nobody reads yet; the trace waits for its reader, the load does not\n"},
        TraceReaderCase{"FifoNeverOpenedThenCtrlC", TraceReader::FifoNeverOpened, SIGINT, 130,
                        "still waiting for the reader at the end"},
        TraceReaderCase{"FifoOpenedLate", TraceReader::FifoOpenedLate, 0, 0, "is a FIFO that nobody reads yet"}),
    [](const auto& info) { return std::string(info.param.name); });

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

// An output the system refuses to write (a full disk, a file over its size limit) is said at
// once and at the end, naming it, the system's words and what was lost; it never holds the load,
// and a load that would have ended with 0 ends with 9. A reader that went away is no such loss.
enum class Output { Trace, Stdout, Stderr };
enum class Refusal { DevFull, FullDisk, SizeLimit, ReaderGone };

struct OutputFailCase {
  const char* name;
  std::vector<std::string> args;  // before the loader; the trace, if any, is added
  Output output;
  Refusal refusal;
  SimScript script;
  int status;
  const char* error;  // the system's words; empty: no word at all
};

void PrintTo(const OutputFailCase& c, std::ostream* out) { *out << c.name; }

class CliOutputFails : public ::testing::TestWithParam<OutputFailCase> {};

// What a trace or a JSON output of kBlocks surely outgrows, and what is left of the limit for
// standard output, which gets a file that is nearly that big already.
constexpr std::uint64_t kSizeLimit = 16 * 1024;
constexpr std::uint64_t kRoomForJson = 500;

TEST_P(CliOutputFails, IsSaidAndGivesItsStatus) {
  const auto& c = GetParam();
  ModemBench bench;
  ASSERT_EQ(bench.Plug(test::FirstModemRecord(), kPort0, test::kFirstModemSys, c.script), "");
  Loader loader;
  TinyDisk disk(kSizeLimit);
  CliProcess::Setup setup;
  std::string file;  // where the failing output goes
  switch (c.refusal) {
    case Refusal::DevFull: file = "/dev/full"; break;
    case Refusal::FullDisk:
      if (!disk.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.why << "); run as root";
      file = disk.folder + "/out.txt";
      if (c.output != Output::Trace) disk.Fill();
      break;
    case Refusal::SizeLimit:
      file = loader.file.Folder() + "/out.txt";
      setup.FileSizeLimit = kSizeLimit;
      if (c.output != Output::Trace) WriteFile(file, std::string(kSizeLimit - kRoomForJson, '#') + "\n");
      break;
    case Refusal::ReaderGone: break;
  }
  auto args = c.args;
  switch (c.output) {
    case Output::Trace: args.insert(args.end(), {"--trace", file}); break;
    case Output::Stdout:
      if (c.refusal == Refusal::ReaderGone) {
        setup.OutputReaderGone = true;
      } else {
        setup.OutputToFile = file;
      }
      break;
    case Output::Stderr: setup.ErrorToFile = file; break;
  }
  args.push_back(loader.file.Path());
  CliProcess cli(args, setup);
  ASSERT_EQ(cli.Wait(60s), c.status) << cli.Err() << cli.Out();
  if (getenv("DUMP")) fprintf(stderr, "=== ERR\n%s=== OUT\n%s===\n", cli.Err().c_str(), cli.Out().c_str());
  // The output never held the load.
  if (c.status != 4) ExpectWholeImage(bench.Modem(kPort0), loader.image);

  const std::string name = c.output == Output::Trace    ? "--trace " + file
                           : c.output == Output::Stdout ? "standard output"
                                                        : "standard error";
  // Standard error's own failure is said on standard output; with --json as events only.
  const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
  const std::string said = c.output == Output::Stderr ? cli.Out() : cli.Err();
  if (*c.error == '\0') {
    EXPECT_EQ(said.find("cannot write"), std::string::npos) << said;
    EXPECT_EQ(said.find("incomplete"), std::string::npos) << said;
    return;
  }
  if (c.output != Output::Stderr || !json) {
    // At the moment it happened, and again at the end, with the status it gives.
    EXPECT_NE(said.find("vintrel-cli: " + name + ": cannot write: " + c.error + "; it ends after "), std::string::npos)
        << said;
    const std::string atEnd = "vintrel-cli: " + name + " is incomplete: cannot write: " + c.error + " after ";
    const auto end = said.find(atEnd);
    ASSERT_NE(end, std::string::npos) << said;
    const std::string endLine = said.substr(end, said.find('\n', end) - end);
    EXPECT_NE(endLine.find(" lost"), std::string::npos) << endLine;
    EXPECT_EQ(endLine.find("; status 9") != std::string::npos, c.status == 9) << endLine;
  }
  if (json && c.output != Output::Stdout) {
    // Standard output, which still works, has it as events whose lines add up to all that was lost.
    const Told told = ToldOf(Events(cli.Out()), c.output == Output::Trace ? "trace" : "stderr");
    EXPECT_GT(told.lines, 0u) << cli.Out();
    EXPECT_GT(told.bytes, 0u) << cli.Out();
    ASSERT_FALSE(told.errors.empty()) << cli.Out();
    EXPECT_EQ(told.errors.front(), c.error);
    EXPECT_NE(cli.Out().find("\"event\":\"end\""), std::string::npos);
  }
  if (c.output == Output::Trace && c.refusal != Refusal::DevFull) {
    // A trace cut off by the disk ends at a whole line, never inside one, and says itself why
    // where there was room for that (a write that failed within its first bytes leaves none).
    const std::string trace = ReadFile(file);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n') << Tail(trace);
    const auto lastLine = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
    if (lastLine[0] == '#') {
      EXPECT_EQ(lastLine, std::string("# vintrel-cli: the trace is cut off here: ") + c.error + "\n");
    }
  }
}

const char* const kNoSpace = "No space left on device";
const char* const kTooLarge = "File too large";

INSTANTIATE_TEST_SUITE_P(
    Outputs, CliOutputFails,
    ::testing::Values(
        OutputFailCase{"TraceIntoDevFull", {"load", "--json"}, Output::Trace, Refusal::DevFull, {}, 9, kNoSpace},
        OutputFailCase{"JsonIntoDevFull", {"load", "--json"}, Output::Stdout, Refusal::DevFull, {}, 9, kNoSpace},
        OutputFailCase{"LogIntoDevFull", {"load"}, Output::Stderr, Refusal::DevFull, {}, 9, kNoSpace},
        OutputFailCase{"LogIntoDevFullWithJson", {"load", "--json"}, Output::Stderr, Refusal::DevFull, {}, 9, kNoSpace},
        OutputFailCase{"TraceOnAFullDisk", {"load", "--json"}, Output::Trace, Refusal::FullDisk, {}, 9, kNoSpace},
        OutputFailCase{"JsonOnAFullDisk", {"load", "--json"}, Output::Stdout, Refusal::FullDisk, {}, 9, kNoSpace},
        OutputFailCase{"TraceOverItsSizeLimit", {"load"}, Output::Trace, Refusal::SizeLimit, {}, 9, kTooLarge},
        OutputFailCase{
            "JsonOverItsSizeLimit", {"load", "--json"}, Output::Stdout, Refusal::SizeLimit, {}, 9, kTooLarge},
        // A status that says more than "it went well" stays.
        OutputFailCase{"ARejectionKeepsItsStatus",
                       {"load"},
                       Output::Trace,
                       Refusal::DevFull,
                       SimScript().At(4, SimAction::Reject),
                       4,
                       kNoSpace},
        // `| head`: the reader's own choice, no loss to tell.
        OutputFailCase{"JsonReaderGone", {"load", "--json"}, Output::Stdout, Refusal::ReaderGone, {}, 0, ""}),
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
  const auto events = Events(cli.Out());
  ASSERT_FALSE(events.empty());
  const Told dropped = ToldOf(events, "stdout");
  EXPECT_EQ(events.size() - dropped.reasons.size() + dropped.lines, all);
  EXPECT_EQ(events.back()["event"], "end");
  EXPECT_EQ(cli.Err().find("incomplete"), std::string::npos) << cli.Err();
}

// `list` writes its list whole or says it could not.
struct ListCase {
  const char* name;
  std::vector<std::string> args;
  bool readerGone;  // else standard output is /dev/full
  int status;
  const char* says;  // on standard error; empty: nothing
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class CliListOutput : public ::testing::TestWithParam<ListCase> {};

TEST_P(CliListOutput, IsWholeOrSaidNotToBe) {
  const auto& c = GetParam();
  ModemBench bench;
  ASSERT_EQ(bench.Plug(test::FirstModemRecord(), kPort0, test::kFirstModemSys), "");
  CliProcess::Setup setup;
  if (c.readerGone) {
    setup.OutputReaderGone = true;
  } else {
    setup.OutputToFile = "/dev/full";
  }
  CliProcess cli(c.args, setup);
  ASSERT_EQ(cli.Wait(30s), c.status) << cli.Err();
  if (*c.says == '\0') {
    EXPECT_EQ(cli.Err(), "");
  } else {
    EXPECT_EQ(cli.Err(), std::string("vintrel-cli: ") + c.says + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CliListOutput,
    ::testing::Values(ListCase{"TextIntoDevFull",
                               {"list"},
                               false,
                               9,
                               "cannot write the list to standard output: No space left on device; status 9"},
                      ListCase{"JsonIntoDevFull",
                               {"list", "--json"},
                               false,
                               9,
                               "cannot write the list to standard output: No space left on device; status 9"},
                      ListCase{"ReaderGone", {"list", "--json"}, true, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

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
