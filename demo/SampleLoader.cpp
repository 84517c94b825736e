// Writes a made-up loader file for trying Vintrel against the simulated modem: the right
// signature and block table, three blocks of filler text. It runs nothing on any modem.
//
//   vintrel_sample_loader FILE
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSignature = 0x00020000;
constexpr std::size_t kTableOffset = 36;
constexpr std::size_t kRecordSize = 16;

struct SampleBlock {
  std::uint32_t Type, Size, Address;
};
// A short last packet, whole packets only, and a block that is not a whole number of KiB.
constexpr SampleBlock kBlocks[] = {{1, 3000, 0x00030000}, {2, 8192, 0x00040000}, {1, 5500, 0x00050000}};

void PutLE32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vintrel_sample_loader FILE\n");
    return 2;
  }
  constexpr std::size_t kCount = sizeof kBlocks / sizeof kBlocks[0];
  // The table, its terminating record, then the blocks' data one after the other.
  std::vector<std::uint8_t> bytes(kTableOffset + (kCount + 1) * kRecordSize, 0);
  PutLE32(bytes, 0, kSignature);
  for (std::size_t k = 0; k < kCount; ++k) {
    const std::size_t record = kTableOffset + k * kRecordSize;
    PutLE32(bytes, record, kBlocks[k].Type);
    PutLE32(bytes, record + 4, kBlocks[k].Size);
    PutLE32(bytes, record + 8, kBlocks[k].Address);
    PutLE32(bytes, record + 12, static_cast<std::uint32_t>(bytes.size()));
    const std::string filler = "Vintrel sample block " + std::to_string(k) + ", not a real loader. ";
    for (std::uint32_t i = 0; i < kBlocks[k].Size; ++i)
      bytes.push_back(static_cast<std::uint8_t>(filler[i % filler.size()]));
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "vintrel_sample_loader: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
