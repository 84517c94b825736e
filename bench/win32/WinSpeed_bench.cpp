// The speed figures of the Windows build, measured under Wine: the checksum and the dump on
// their own, and whole transfers through the Win32 COM port into the simulated boot ROM on a
// pty (Speed_bench.sh starts the simulator and runs this once per figure).
//
//   WinSpeed_bench.exe core [SECONDS]        Crc16 and HexDump throughput
//   WinSpeed_bench.exe transfer PORT BYTES   one Load of BYTES in 10 blocks through PORT
//   WinSpeed_bench.exe image FILE BYTES      writes such a loader file, for the next mode
//   WinSpeed_bench.exe send PORT FILE BYTES  one Load of that file: the peak working set is then
//                                            the sender's own, without the image this makes
//   WinSpeed_bench.exe silent PORT           one Load of 5 packets that the modem leaves unanswered
//   WinSpeed_bench.exe minimal PORT BYTES    the same packets as "transfer" from a sender with no
//                                            engine: synchronous WriteFile, FlushFileBuffers, and
//                                            ReadFile polled for up to 1000 ms, the line and
//                                            time-outs as Vintrel sets them
//   WinSpeed_bench.exe minimal-silent PORT   that sender against a modem that answers nothing
//
// Prints "name: value" lines; exits 1 when a transfer did not end in success.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "SystemServices.h"
#include "engine/Crc16.h"
#include "engine/HexDump.h"
#include "engine/LoadCommand.h"
#include "engine/Packets.h"
#include "engine/LoadRequest.h"
#include "support/RecordingObserver.h"
#include "windows/RegistryValues.h"
#include "support/TempLoaderFile.h"

namespace {

using Seconds = std::chrono::duration<double>;
using vintrel::test::BlockRecord;
constexpr double kMB = 1e6;
constexpr int kTransferBlocks = 10;

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ticks = [](FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

double ThreadCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto ticks = [](FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

template <typename Routine>
double Throughput(std::size_t size, double seconds, Routine routine) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t rounds = 0;
  volatile std::size_t sink = 0;
  while (Seconds(std::chrono::steady_clock::now() - t0).count() < seconds) {
    for (int i = 0; i < 64; ++i) sink = sink + static_cast<std::size_t>(routine(bytes));
    rounds += 64;
  }
  const double took = Seconds(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(rounds) * static_cast<double>(size) / took / kMB;
}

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

int Send(const std::string& portName, const std::string& loaderPath, const std::vector<BlockRecord>& blocks,
         std::size_t bytes) {
  std::uint64_t packets = 0;
  for (const auto& b : blocks) packets += 2 + (b.Size + vintrel::kMaxData - 1) / vintrel::kMaxData;

  vintrel::test::RecordingObserver observer;
  vintrel::LoadRequest request;
  request.Port = vintrel::RequestedPort{portName, std::string(vintrel::kWin32DevicePrefix) + portName,
                                        portName + " - Simulated modem [BOOT_3G]"};
  request.LoaderPath = loaderPath;
  const auto port = vintrel::MakeSystemSerialPort();
  const auto clock = vintrel::MakeSystemClock();
  const double cpu0 = ThreadCpuSeconds();
  const double processCpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  vintrel::LoadCommand(request, *port, *clock, observer);
  const double wall = Seconds(std::chrono::steady_clock::now() - t0).count();
  const double cpu = ThreadCpuSeconds() - cpu0;
  std::printf("process_cpu_s: %.3f\n", ProcessCpuSeconds() - processCpu0);
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);

  const bool ok = !observer.log.empty() && observer.log.back() == "Загрузка окончена.";
  std::printf(
      "bytes: %zu\npackets: %llu\nwall_s: %.3f\nsender_cpu_s: %.3f\npackets_per_s: %.0f\nMB_per_s: %.2f\n"
      "peak_working_set_KiB: %zu\nok: %s\n",
      bytes, static_cast<unsigned long long>(packets), wall, cpu, static_cast<double>(packets) / wall,
      static_cast<double>(bytes) / wall / kMB, memory.PeakWorkingSetSize / 1024, ok ? "yes" : "no");
  return ok ? 0 : 1;
}

int Transfer(const std::string& portName, const std::vector<BlockRecord>& blocks, std::size_t bytes) {
  const auto image = vintrel::test::MakeImage(blocks);
  const vintrel::test::TempFile file("boot.bin", image.bytes);
  return Send(portName, file.Path(), blocks, bytes);
}

// The smallest stop-and-wait sender: the yardstick for what the Win32 port and the engine
// add. Its blocks come from memory, so it reads no file either.
int Minimal(const std::string& portName, const std::vector<BlockRecord>& blocks) {
  const vintrel::test::TestImage image = vintrel::test::MakeImage(blocks);
  const HANDLE port = CreateFileA(("\\\\.\\" + portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) return 1;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 115200;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.ByteSize = 8;
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
  if (!SetCommState(port, &dcb) || !SetCommTimeouts(port, &timeouts)) return 1;

  std::uint64_t packets = 0, silent = 0, rejected = 0;
  const auto send = [&](std::span<std::uint8_t> packet) {
    vintrel::StampCrc(packet);
    DWORD count = 0;
    WriteFile(port, packet.data(), static_cast<DWORD>(packet.size()), &count, nullptr);
    FlushFileBuffers(port);
    ++packets;
    std::uint8_t reply[1024];
    const DWORD t0 = GetTickCount();
    for (;;) {
      if (ReadFile(port, reply, sizeof reply, &count, nullptr) && count > 0) {
        if (reply[0] != vintrel::kAck) ++rejected;
        return;
      }
      if (GetTickCount() - t0 >= 1000) {
        ++silent;
        return;
      }
    }
  };
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t total = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const BlockRecord& block = blocks[k];
    auto header = vintrel::NewHeaderPacket();
    vintrel::FillHeader(header, block.Type, block.Size, block.Address);
    send(header);
    auto data = vintrel::NewDataPacket();
    std::uint32_t number = vintrel::kFirstDataNumber;
    for (std::size_t at = 0; at < block.Size; at += vintrel::kMaxData, ++number) {
      const std::size_t n = std::min<std::size_t>(vintrel::kMaxData, block.Size - at);
      vintrel::NumberPacket(data, number);
      const auto payload = vintrel::DataPayload(data, n);
      std::copy_n(image.data[k].begin() + static_cast<std::ptrdiff_t>(at), n, payload.begin());
      send(vintrel::DataPacketBytes(data, n));
    }
    auto end = vintrel::NewEndPacket();
    vintrel::NumberPacket(end, number);
    send(end);
    total += block.Size;
  }
  const double wall = Seconds(std::chrono::steady_clock::now() - t0).count();
  const double cpu = ProcessCpuSeconds() - cpu0;
  CloseHandle(port);
  std::printf(
      "bytes: %zu\npackets: %llu\nwall_s: %.3f\nprocess_cpu_s: %.3f\npackets_per_s: %.0f\nsilent: %llu\nok: %s\n",
      total, static_cast<unsigned long long>(packets), wall, cpu, static_cast<double>(packets) / wall,
      static_cast<unsigned long long>(silent), rejected == 0 ? "yes" : "no");
  return rejected == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "core") {
    const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    std::printf("Crc16_1027_MB_per_s: %.0f\n",
                Throughput(1027, seconds, [](std::span<const std::uint8_t> b) { return vintrel::Crc16(b); }));
    std::printf("HexDump_1029_MB_per_s: %.1f\n",
                Throughput(1029, seconds, [](std::span<const std::uint8_t> b) { return vintrel::HexDump(b).size(); }));
    return 0;
  }
  if (mode == "transfer" && argc == 4) {
    const std::size_t bytes = std::strtoull(argv[3], nullptr, 10);
    return Transfer(argv[2], Blocks(bytes, kTransferBlocks), bytes);
  }
  if (mode == "image" && argc == 4) {
    const auto image = vintrel::test::MakeImage(Blocks(std::strtoull(argv[3], nullptr, 10), kTransferBlocks));
    std::FILE* out = std::fopen(argv[2], "wb");
    const bool written =
        out != nullptr && std::fwrite(image.bytes.data(), 1, image.bytes.size(), out) == image.bytes.size();
    if (out != nullptr) std::fclose(out);
    return written ? 0 : 1;
  }
  if (mode == "send" && argc == 5) {
    const std::size_t bytes = std::strtoull(argv[4], nullptr, 10);
    return Send(argv[2], argv[3], Blocks(bytes, kTransferBlocks), bytes);
  }
  if (mode == "silent" && argc == 3) {
    // Header, three data packets, end: five replies waited out on the real clock.
    return Transfer(argv[2], {{1, 3u * 1024u, 0x10000, 0}}, 3u * 1024u);
  }
  if (mode == "minimal" && argc == 4) {
    const std::size_t bytes = std::strtoull(argv[3], nullptr, 10);
    return Minimal(argv[2], Blocks(bytes, kTransferBlocks));
  }
  if (mode == "minimal-silent" && argc == 3) return Minimal(argv[2], {{1, 3u * 1024u, 0x10000, 0}});
  std::fprintf(
      stderr,
      "usage: WinSpeed_bench core [SECONDS] | transfer PORT BYTES | image FILE BYTES | send PORT FILE BYTES | silent PORT | minimal PORT BYTES | minimal-silent PORT\n");
  return 2;
}
