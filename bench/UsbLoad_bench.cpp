// How soon the port's drain returns after the driver's queue has emptied, and the Load
// command against the least a sender can do, on the same USB-paced wire in the same
// run: a tty that behaves as the option or cdc-acm driver's (speed kept, each packet counted in
// the driver's queue until its bulk transfer completes) and the simulated boot ROM behind it.
// The minimal sender is written here from the protocol: every packet built beforehand, then
// per packet write it, tcdrain, read the one-byte answer. The ratios are Load / minimal.
//
//   UsbLoad_bench            300 KiB in one block and 1 MiB in 4 blocks, median of 9 each;
//                            drain latency over 300 packets of each size
//   UsbLoad_bench --smoke    16 KiB once and 10 drains, for the test run
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/LoadCommand.h"
#include "link/SerialLink.h"
#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/BootRomSimulator.h"
#include "detect/DetectedPort.h"
#include "support/FakeDeviceSource.h"
#include "support/RecordingObserver.h"
#include "support/RedirectedSerialPort.h"
#include "support/TempLoaderFile.h"
#include "support/UsbSerialDouble.h"

namespace vintrel {
namespace {

using test::BlockRecord;
using test::BootRomSimulator;
using test::UsbDriver;
using test::UsbSerialDouble;
using test::UsbSerialSetup;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kSmokeFlag = "--smoke";
const DetectedPort kBootPort = test::ListedPort("ttyUSB0", "Balong USB boot", true);
constexpr const char* kPortPath = "/dev/ttyUSB0";
constexpr const char* kDone = "Загрузка окончена.";
constexpr std::uint8_t kAckByte = 0xAA;
constexpr std::size_t kPayload = 1024;

struct Sizes {
  int runs;
  int drains;
  bool smoke;
};
Sizes g_sizes{9, 300, false};
bool g_failed = false;

std::vector<BlockRecord> Blocks(std::size_t total, int count) {
  std::vector<BlockRecord> blocks;
  const auto each = static_cast<std::uint32_t>(total / static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) blocks.push_back({1, each, 0x10000u + 0x100000u * static_cast<std::uint32_t>(k), 0});
  return blocks;
}

void PutBE32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Seal(Bytes& b) {
  const std::uint16_t crc = test::BitwiseCrc16(b.data(), b.size());
  b.push_back(static_cast<std::uint8_t>(crc >> 8));
  b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

// Header, data and end packets of every block, written out from the protocol.
std::vector<Bytes> Packets(const std::vector<BlockRecord>& blocks, const test::TestImage& image) {
  std::vector<Bytes> packets;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    Bytes header{0xFE, 0x00, 0xFF, static_cast<std::uint8_t>(blocks[k].Type)};
    PutBE32(header, blocks[k].Size);
    PutBE32(header, blocks[k].Address);
    Seal(header);
    packets.push_back(header);
    std::uint32_t number = 1;
    for (std::size_t p = 0; p < image.data[k].size(); p += kPayload, ++number) {
      const auto n = std::min(kPayload, image.data[k].size() - p);
      Bytes data{0xDA, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(~number)};
      data.insert(data.end(), image.data[k].begin() + static_cast<std::ptrdiff_t>(p),
                  image.data[k].begin() + static_cast<std::ptrdiff_t>(p + n));
      Seal(data);
      packets.push_back(data);
    }
    Bytes end{0xED, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(~number)};
    Seal(end);
    packets.push_back(end);
  }
  return packets;
}

// Write, wait until the driver's queue is empty, read the answer; nothing else.
bool MinimalSend(const std::string& path, const std::vector<Bytes>& packets) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  bool ok = ::tcgetattr(fd, &t) == 0;
  ::cfmakeraw(&t);
  ok = ok && ::tcsetattr(fd, TCSANOW, &t) == 0;
  for (const Bytes& packet : packets) {
    if (!ok) break;
    ok = ::write(fd, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size()) && ::tcdrain(fd) == 0;
    pollfd p{fd, POLLIN, 0};
    std::uint8_t answer = 0;
    ok = ok && ::poll(&p, 1, 1000) == 1 && ::read(fd, &answer, 1) == 1 && answer == kAckByte;
  }
  ::close(fd);
  return ok;
}

bool LoadCommandSend(const std::string& path, const std::string& loader, bool logPackets) {
  PosixSerialPort port;
  test::RedirectedSerialPort redirected(port, kPortPath, path);
  test::RecordingObserver observer;
  const LoadRequest request = LoadRequestFor({kBootPort}, 0, loader, logPackets);
  SteadyClock clock;
  LoadCommand(request, redirected, clock, observer);
  return !observer.log.empty() && observer.log.back() == kDone;
}

enum class Sender { Minimal, Load, LoadLoggingPackets };

// Seconds for one whole transfer on a fresh wire, or a negative number when it failed.
template <typename Send>
double Timed(UsbDriver driver, const test::TestImage& image, Send send) {
  UsbSerialSetup setup;
  setup.Driver = driver;
  UsbSerialDouble usb(setup);
  BootRomSimulator sim;
  sim.StartOnFd(usb.ModemFd(), false);
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = send(usb.PortPath());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  sim.Stop();
  const auto report = sim.Report();
  bool whole = ok && report.ProtocolErrors.empty() && report.Blocks.size() == image.data.size();
  for (std::size_t k = 0; whole && k < image.data.size(); ++k) whole = report.Blocks[k].Data == image.data[k];
  return whole ? took.count() : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// state.range(0): total bytes, range(1): blocks, range(2): the driver.
void BM_UsbWire(benchmark::State& state) {
  const auto driver = static_cast<UsbDriver>(state.range(2));
  const auto blocks = Blocks(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
  const auto image = test::MakeImage(blocks);
  const auto packets = Packets(blocks, image);
  const test::TempFile file("boot.bin", image.bytes);
  for (auto _ : state) {
    std::vector<double> minimal, load, logged;
    // Interleaved, so that whatever else the machine does falls on all three alike.
    for (int run = 0; run < g_sizes.runs; ++run) {
      minimal.push_back(Timed(driver, image, [&](const std::string& path) { return MinimalSend(path, packets); }));
      load.push_back(
          Timed(driver, image, [&](const std::string& path) { return LoadCommandSend(path, file.Path(), false); }));
      logged.push_back(
          Timed(driver, image, [&](const std::string& path) { return LoadCommandSend(path, file.Path(), true); }));
    }
    if (std::min({*std::min_element(minimal.begin(), minimal.end()), *std::min_element(load.begin(), load.end()),
                  *std::min_element(logged.begin(), logged.end())}) < 0) {
      g_failed = true;
      state.SkipWithError("a transfer did not deliver the image");
      return;
    }
    const double m = Median(minimal), l = Median(load), g = Median(logged);
    state.SetIterationTime(m + l + g);
    state.counters["packets"] = static_cast<double>(packets.size());
    state.counters["minimal_ms"] = m * 1000;
    state.counters["load_ms"] = l * 1000;
    state.counters["load_log_ms"] = g * 1000;
    state.counters["ratio"] = l / m;
    state.counters["ratio_log"] = g / m;
    state.counters["us/packet_min"] = m * 1e6 / static_cast<double>(packets.size());
  }
}

// Microseconds from the completion of a packet's transfer to the return of the port's drain,
// for packets of state.range(0) bytes on the driver state.range(1).
void BM_DrainLatency(benchmark::State& state) {
  UsbSerialSetup setup;
  setup.Driver = static_cast<UsbDriver>(state.range(1));
  const Bytes packet(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    UsbSerialDouble usb(setup);
    // The modem's side takes everything and says nothing.
    std::thread sink([fd = usb.ModemFd()] {
      std::uint8_t buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
    struct JoinAfterHangUp {
      std::thread& t;
      int fd;
      ~JoinAfterHangUp() {
        ::shutdown(fd, SHUT_RD);
        t.join();
      }
    } joinSink{sink, usb.ModemFd()};
    PosixSerialPort port;
    if (!port.Open(usb.PortPath()).Ok || !port.Configure(kBootLineSettings).Ok) {
      g_failed = true;
      state.SkipWithError("the port did not open");
      return;
    }
    std::vector<double> late;
    for (int i = 0; i < g_sizes.drains; ++i) {
      if (port.Write(packet, 2000) != LinkStatus::Ok || port.Drain(2000) != LinkStatus::Ok) {
        g_failed = true;
        state.SkipWithError("a drain failed");
        return;
      }
      const auto returned = std::chrono::steady_clock::now();
      late.push_back(std::chrono::duration<double, std::micro>(returned - usb.LastCompletion()).count());
    }
    state.SetIterationTime(1);
    std::sort(late.begin(), late.end());
    state.counters["median_us"] = late[late.size() / 2];
    state.counters["p90_us"] = late[late.size() * 9 / 10];
    state.counters["max_us"] = late.back();
  }
}

}  // namespace
}  // namespace vintrel

int main(int argc, char** argv) {
  using namespace vintrel;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], kSmokeFlag) == 0) {
      g_sizes = {1, 10, true};
    } else {
      args.push_back(argv[i]);
    }
  }
  const auto add = [](const char* name, std::int64_t bytes, std::int64_t blocks) {
    for (const auto driver : {UsbDriver::Option, UsbDriver::CdcAcm}) {
      benchmark::RegisterBenchmark((std::string(name) + (driver == UsbDriver::Option ? "/option" : "/cdc-acm")).c_str(),
                                   BM_UsbWire)
          ->Args({bytes, blocks, static_cast<std::int64_t>(driver)})
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  };
  for (const auto driver : {UsbDriver::Option, UsbDriver::CdcAcm}) {
    for (const std::int64_t size : {1029, 14}) {
      benchmark::RegisterBenchmark(
          (std::string("DrainLatency") + (driver == UsbDriver::Option ? "/option" : "/cdc-acm")).c_str(),
          BM_DrainLatency)
          ->Args({size, static_cast<std::int64_t>(driver)})
          ->Iterations(1)
          ->UseManualTime();
    }
  }
  if (g_sizes.smoke) {
    add("UsbWire", 16 * 1024, 1);
  } else {
    add("UsbWire", 300 * 1024, 1);
    add("UsbWire", 1024 * 1024, 4);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return ran > 0 && !g_failed ? 0 : 1;
}
