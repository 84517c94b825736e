// The yardstick for the load's speed on a real port: the least a sender can do. Every packet
// built beforehand from the loader file (read and framed here, not with the program's code),
// then per packet: write, tcdrain, read the one-byte answer. No modem lines, no logging.
//
//   vintrel_minimal_sender PORT LOADER_FILE     exit 0 when every packet was acknowledged
//
// Prints "transfer_ms N": from the open to the close, without the program's start.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ModemReport.h"
#include "support/BootRomSimulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Number(Bytes& p, std::uint32_t n) {
  p[1] = static_cast<std::uint8_t>(n);
  p[2] = static_cast<std::uint8_t>(~n);
}
void Be32(Bytes& p, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void Crc(Bytes& p) {
  const std::uint16_t crc = vintrel::test::BitwiseCrc16(p.data(), p.size() - 2);
  p[p.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
  p[p.size() - 1] = static_cast<std::uint8_t>(crc);
}

std::vector<Bytes> Packets(const std::vector<vintrel::test::ExpectedBlock>& blocks) {
  std::vector<Bytes> packets;
  for (const auto& block : blocks) {
    Bytes header(14, 0);
    header[0] = 0xFE;
    Number(header, 0);
    header[3] = static_cast<std::uint8_t>(block.Type);
    Be32(header, 4, static_cast<std::uint32_t>(block.Data.size()));
    Be32(header, 8, block.Address);
    Crc(header);
    packets.push_back(header);
    std::uint32_t number = 1;
    for (std::size_t at = 0; at < block.Data.size(); at += 1024, ++number) {
      const std::size_t n = std::min<std::size_t>(1024, block.Data.size() - at);
      Bytes data(n + 5, 0);
      data[0] = 0xDA;
      Number(data, number);
      std::copy_n(block.Data.begin() + static_cast<std::ptrdiff_t>(at), n, data.begin() + 3);
      Crc(data);
      packets.push_back(data);
    }
    Bytes end(5, 0);
    end[0] = 0xED;
    Number(end, number);
    Crc(end);
    packets.push_back(end);
  }
  return packets;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vintrel_minimal_sender PORT LOADER_FILE\n");
    return 2;
  }
  std::string error;
  const auto blocks = vintrel::test::ReadExpectedBlocks(argv[2], error);
  if (!blocks) {
    std::fprintf(stderr, "vintrel_minimal_sender: %s\n", error.c_str());
    return 2;
  }
  const auto packets = Packets(*blocks);
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (fd < 0 || ::tcgetattr(fd, &t) != 0) {
    std::perror("vintrel_minimal_sender: open");
    return 3;
  }
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  ::tcflush(fd, TCIFLUSH);
  std::size_t index = 0;
  for (const Bytes& packet : packets) {
    std::uint8_t answer = 0;
    pollfd p{fd, POLLIN, 0};
    const bool ok = ::write(fd, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size()) &&
                    ::tcdrain(fd) == 0 && ::poll(&p, 1, 2000) == 1 && ::read(fd, &answer, 1) == 1 && answer == 0xAA;
    if (!ok) {
      std::fprintf(stderr, "vintrel_minimal_sender: packet %zu not acknowledged (answer %02X)\n", index, answer);
      return 4;
    }
    ++index;
  }
  ::close(fd);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  std::printf("transfer_ms %lld\n", static_cast<long long>(ms.count()));
  return 0;
}
