// The loader file reader and the whole Load command on any file: the input is written to a
// file and loaded into a modem that acknowledges everything. Checked against a reading of the
// file done here from its layout: the command succeeds exactly when the table and every
// block's data lie inside the file (an empty block may point anywhere), sends each block's bytes unchanged, fails with IoError
// otherwise, and always closes the port.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/IoError.h"
#include "engine/LoadCommand.h"
#include "support/FakeClock.h"
#include "engine/LoadRequest.h"
#include "support/RecordingObserver.h"
#include "support/FakeSerialPort.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kTableOffset = 36;
constexpr std::size_t kRecordSize = 16;
constexpr std::size_t kMaxRecords = 10;
constexpr std::uint32_t kSignature = 0x00020000;
constexpr std::uint8_t kAckByte = 0xAA;
constexpr std::size_t kPayload = 1024;

// A modem that acknowledges every packet at once.
class AckingPort : public vintrel::test::FakeSerialPort {
 public:
  using FakeSerialPort::FakeSerialPort;
  vintrel::LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    const auto status = FakeSerialPort::Write(bytes, timeoutMs);
    Arrive({kAckByte});
    return status;
  }
};

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Block {
  std::uint32_t type, size, address, offset;
};

enum class Expect { IoFailure, NotALoader, Success };

// What the command must do with this file, from the file's layout alone.
Expect Judge(const std::uint8_t* data, std::size_t size, std::vector<Block>& blocks) {
  if (size < 4) return Expect::IoFailure;
  if (Le32(data) != kSignature) return Expect::NotALoader;
  for (std::size_t i = 0; i < kMaxRecords; ++i) {
    const std::size_t at = kTableOffset + i * kRecordSize;
    if (at + kRecordSize > size) return Expect::IoFailure;
    const Block b{Le32(data + at), Le32(data + at + 4), Le32(data + at + 8), Le32(data + at + 12)};
    if (b.type == 0) break;
    blocks.push_back(b);
  }
  for (const auto& b : blocks) {
    // An empty block reads nothing, so where it points does not matter.
    if (b.size > 0 && static_cast<std::uint64_t>(b.offset) + b.size > size) return Expect::IoFailure;
  }
  return Expect::Success;
}

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/dev/shm/vintrel-fuzz-XXXXXX";
  char fallback[] = "/tmp/vintrel-fuzz-XXXXXX";
  const char* made = ::mkdtemp(folder);
  if (made == nullptr) made = ::mkdtemp(fallback);
  if (made == nullptr) std::abort();
  g_path = std::string(made) + "/boot.bin";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(g_path.c_str(), "wb");
  if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) std::abort();

  vintrel::test::RecordingObserver observer;
  vintrel::LoadRequest request;
  request.Port = vintrel::RequestedPort{"ttyBOOT0", "/dev/ttyBOOT0", "ttyBOOT0 - Fuzzed modem [BOOT_3G]"};
  request.LoaderPath = g_path;
  vintrel::test::FakeClock clock;
  AckingPort port(&clock);

  bool ioFailure = false;
  try {
    vintrel::LoadCommand(request, port, clock, observer);
  } catch (const vintrel::IoError&) {
    ioFailure = true;
  }

  std::vector<Block> blocks;
  const Expect expect = Judge(data, size, blocks);
  const bool done = !observer.log.empty() && observer.log.back() == "Загрузка окончена.";
  if (port.IsOpen()) std::abort();                               // the port is always let go
  if (ioFailure != (expect == Expect::IoFailure)) std::abort();  // failure reported iff there is one
  if (done != (expect == Expect::Success)) std::abort();         // success claimed iff it is one
  if (expect == Expect::NotALoader && !port.openedPaths.empty()) std::abort();

  if (expect == Expect::Success) {
    std::size_t w = 0;
    for (const auto& b : blocks) {
      if (w >= port.writes.size() || port.writes[w++].size() != 14) std::abort();  // header
      for (std::uint64_t p = 0; p < b.size; p += kPayload) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPayload, b.size - p));
        if (w >= port.writes.size()) std::abort();
        const Bytes& packet = port.writes[w++];
        if (packet.size() != n + 5 || !std::equal(packet.begin() + 3, packet.end() - 2, data + b.offset + p)) {
          std::abort();  // the block's bytes go out unchanged, in order
        }
      }
      if (w >= port.writes.size() || port.writes[w++].size() != 5) std::abort();  // end
    }
    if (w != port.writes.size()) std::abort();
  }
  return 0;
}
