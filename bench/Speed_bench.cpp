// How fast the download engine is, in one run so that the figures compare: the checksum and
// the dump on their own, a whole transfer through the real termios port into the simulated
// boot ROM over a pty, a silent modem with the real clock, and the sender's peak memory for a
// small and a large image (it must not grow: the file is streamed, never read whole).
//
//   Speed_bench            full sizes (4 MiB transfer, 5 silent packets, 1 and 16 MiB images)
//   Speed_bench --smoke    tiny sizes, for the test run
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <span>
#include <vector>

#include "engine/Crc16.h"
#include "engine/HexDump.h"
#include "engine/LoadCommand.h"
#include "engine/Packets.h"
#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/BootRomSimulator.h"
#include "detect/DetectedPort.h"
#include "support/FakeDeviceSource.h"
#include "support/RecordingObserver.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"

extern char** environ;

namespace vintrel {
namespace {

using test::BlockRecord;
using test::BootRomSimulator;
using test::SimAction;
using test::SimScript;

constexpr const char* kSmokeFlag = "--smoke";
// Runs one transfer as the sender and nothing else, so that its peak RSS is the sender's own.
constexpr const char* kSenderFlag = "--sender-child";
const DetectedPort kBootPort = test::ListedPort("ttyBOOT0", "Simulated modem", true);
constexpr const char* kPortPath = "/dev/ttyBOOT0";
constexpr const char* kDone = "Загрузка окончена.";
constexpr double kMB = 1e6;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kTransferBlocks = 10;

struct Sizes {
  std::size_t transferBytes;
  int silentPackets;  // 1 or 5
  std::size_t smallImage, largeImage;
  int transferRuns;
};

Sizes g_sizes{4 * kMiB, 5, 1 * kMiB, 16 * kMiB, 3};
const Sizes kSmokeSizes{64 * 1024, 1, 64 * 1024, 256 * 1024, 1};
// A benchmark that could not do its job fails the program, so the smoke run catches it.
bool g_failed = false;

void Fail(benchmark::State& state, const char* why) {
  g_failed = true;
  state.SkipWithError(why);
}

double ThreadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// total bytes split over count blocks, the remainder in the last; sizes not a multiple of
// 1024, so that every block ends in a short packet.
std::vector<BlockRecord> Blocks(std::size_t total, int count) {
  std::vector<BlockRecord> blocks;
  const auto each = static_cast<std::uint32_t>(total / static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const auto size =
        k + 1 < count ? each : static_cast<std::uint32_t>(total - each * static_cast<std::size_t>(count - 1));
    blocks.push_back({1, size, 0x10000u + 0x01000000u * static_cast<std::uint32_t>(k), 0});
  }
  return blocks;
}

std::uint64_t PacketCount(const std::vector<BlockRecord>& blocks) {
  std::uint64_t packets = 0;
  for (const auto& b : blocks) packets += 2 + (b.Size + kMaxData - 1) / kMaxData;
  return packets;
}

bool Delivered(const BootRomSimulator& sim, const test::TestImage& image) {
  const auto report = sim.Report();
  if (!report.ProtocolErrors.empty() || report.Blocks.size() != image.data.size()) return false;
  for (std::size_t k = 0; k < image.data.size(); ++k) {
    if (report.Blocks[k].Data != image.data[k] || !report.Blocks[k].Ended) return false;
  }
  return true;
}

// A Load command over the real port; returns whether it ended in success.
bool Load(const std::string& loaderPath, const std::string& ptyPath, Clock& clock) {
  PosixSerialPort port;
  test::RedirectedSerialPort redirected(port, kPortPath, ptyPath);
  test::RecordingObserver observer;
  LoadCommand(LoadRequestFor({kBootPort}, 0, loaderPath, false), redirected, clock, observer);
  return !observer.log.empty() && observer.log.back() == kDone;
}

// Throughput of one pure routine over a buffer of state.range(0) bytes.
template <typename Routine>
void Throughput(benchmark::State& state, Routine routine) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  for (auto _ : state) benchmark::DoNotOptimize(routine(bytes));
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["MB"] = benchmark::Counter(total / kMB, benchmark::Counter::kIsRate);
}

void BM_Crc16(benchmark::State& state) {
  Throughput(state, [](std::span<const std::uint8_t> b) { return Crc16(b); });
}

void BM_HexDump(benchmark::State& state) {
  Throughput(state, [](std::span<const std::uint8_t> b) { return HexDump(b); });
}

// The whole road of a download: file, Load command, SerialLink, termios, pty, simulator.
void BM_Transfer(benchmark::State& state) {
  const auto blocks = Blocks(g_sizes.transferBytes, kTransferBlocks);
  const auto image = test::MakeImage(blocks);
  const test::TempFile file("boot.bin", image.bytes);
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    BootRomSimulator sim;
    const std::string pty = sim.StartOnNewPty();
    SteadyClock clock;
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = Load(file.Path(), pty, clock);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    cpu += ThreadCpuSeconds() - cpu0;
    wall += took.count();
    state.SetIterationTime(took.count());
    sim.Stop();
    if (!ok || !Delivered(sim, image)) {
      Fail(state, "the transfer did not deliver the image");
      return;
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  const auto packets = static_cast<double>(PacketCount(blocks));
  state.counters["wall_s"] = wall / runs;
  state.counters["sender_cpu_s"] = cpu / runs;
  state.counters["packets/s"] = packets * runs / wall;
  state.counters["MB/s"] = static_cast<double>(g_sizes.transferBytes) * runs / wall / kMB;
}

// Every packet waits out the full reply window on the real clock; the sender must sleep
// through it, not spin.
void BM_SilentModem(benchmark::State& state) {
  // Five packets: header, three data packets, end. One: an empty block whose header goes
  // unanswered and whose end packet is acknowledged.
  const bool one = g_sizes.silentPackets == 1;
  const auto blocks = std::vector<BlockRecord>{{1, one ? 0u : 3u * 1024u, 0x10000, 0}};
  const auto image = test::MakeImage(blocks);
  const test::TempFile file("boot.bin", image.bytes);
  SimScript script = one ? SimScript().At(0, SimAction::Silent) : SimScript().Otherwise(SimAction::Silent);
  for (auto _ : state) {
    BootRomSimulator sim(script);
    const std::string pty = sim.StartOnNewPty();
    SteadyClock clock;
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = Load(file.Path(), pty, clock);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count());
    state.counters["wall_s"] = took.count();
    state.counters["sender_cpu_s"] = ThreadCpuSeconds() - cpu0;
    state.counters["silent_packets"] = g_sizes.silentPackets;
    sim.Stop();
    if (!ok || !Delivered(sim, image)) Fail(state, "the silent modem did not take the image");
  }
}

// The peak RSS (KiB) of this process's own address space. Not ru_maxrss: that one keeps the
// high-water mark of the address space that the child was spawned from, the big parent's.
long OwnPeakRssKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  long kib = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// Peak RSS (KiB) of a fresh sender process that loads an image of `bytes`, or -1.
long SenderPeakRssKiB(std::size_t bytes) {
  const auto image = test::MakeImage(Blocks(bytes, kTransferBlocks));
  const test::TempFile file("boot.bin", image.bytes);
  BootRomSimulator sim;
  std::string pty = sim.StartOnNewPty();
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string self = "/proc/self/exe", flag = kSenderFlag, path = file.Path();
  char* args[] = {self.data(), flag.data(), path.data(), pty.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string reported;
  char chunk[64];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    reported.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  sim.Stop();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !Delivered(sim, image)) return -1;
  return std::strtol(reported.c_str(), nullptr, 10);
}

void BM_SenderPeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long small = SenderPeakRssKiB(g_sizes.smallImage);
    const long large = SenderPeakRssKiB(g_sizes.largeImage);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (small < 0 || large < 0) {
      Fail(state, "a sender child failed");
      return;
    }
    state.counters["small_MiB"] = static_cast<double>(g_sizes.smallImage) / kMiB;
    state.counters["large_MiB"] = static_cast<double>(g_sizes.largeImage) / kMiB;
    state.counters["rss_small_KiB"] = static_cast<double>(small);
    state.counters["rss_large_KiB"] = static_cast<double>(large);
    state.counters["rss_growth_KiB"] = static_cast<double>(large - small);
  }
}

int SenderChild(int argc, char** argv) {
  if (argc != 4) return 2;
  SteadyClock clock;
  if (!Load(argv[2], argv[3], clock)) return 1;
  std::printf("%ld\n", OwnPeakRssKiB());
  return 0;
}

}  // namespace
}  // namespace vintrel

int main(int argc, char** argv) {
  using namespace vintrel;
  if (argc >= 2 && std::strcmp(argv[1], kSenderFlag) == 0) return SenderChild(argc, argv);

  // Our own flag goes before Google Benchmark sees the arguments.
  std::vector<char*> args;
  bool smoke = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], kSmokeFlag) == 0) {
      smoke = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  std::string minTime = "--benchmark_min_time=0.01";
  if (smoke) {
    g_sizes = kSmokeSizes;
    args.push_back(minTime.data());
  }

  benchmark::RegisterBenchmark("Crc16", BM_Crc16)->Arg(1027)->Arg(64 * 1024);
  benchmark::RegisterBenchmark("HexDump", BM_HexDump)->Arg(1029);
  benchmark::RegisterBenchmark("Transfer", BM_Transfer)
      ->Arg(static_cast<std::int64_t>(g_sizes.transferBytes))
      ->Iterations(g_sizes.transferRuns)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SilentModem", BM_SilentModem)
      ->Arg(g_sizes.silentPackets)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SenderPeakMemory", BM_SenderPeakMemory)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return ran > 0 && !g_failed ? 0 : 1;
}
