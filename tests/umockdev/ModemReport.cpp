#include "ModemReport.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace vintrel::test {
namespace {

constexpr std::uint32_t kSignature = 0x00020000;
constexpr std::size_t kTableOffset = 36;
constexpr std::size_t kRecordSize = 16;
constexpr std::size_t kMaxRecords = 10;

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Whether block `index` of the report is, byte for byte, its counterpart in the loader file
// (counted around the file's blocks, since every click of "2. Load" sends them all again).
bool Matches(const SimBlock& block, std::size_t index, const std::vector<ExpectedBlock>& expected) {
  if (expected.empty()) return false;
  const ExpectedBlock& want = expected[index % expected.size()];
  return block.Type == static_cast<std::uint8_t>(want.Type) && block.Address == want.Address && block.Data == want.Data;
}

}  // namespace

std::optional<std::vector<ExpectedBlock>> ReadExpectedBlocks(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 4 || Le32(bytes, 0) != kSignature) {
    error = path + " is not a loader file";
    return std::nullopt;
  }
  std::vector<ExpectedBlock> blocks;
  for (std::size_t i = 0; i < kMaxRecords; ++i) {
    const std::size_t at = kTableOffset + i * kRecordSize;
    if (at + kRecordSize > bytes.size()) {
      error = path + " ends inside its block table";
      return std::nullopt;
    }
    const std::uint32_t type = Le32(bytes, at);
    if (type == 0) break;
    const std::uint32_t size = Le32(bytes, at + 4);
    const std::uint32_t offset = Le32(bytes, at + 12);
    if (static_cast<std::uint64_t>(offset) + size > bytes.size()) {
      error = path + ": block " + std::to_string(i) + " runs past the end of the file";
      return std::nullopt;
    }
    blocks.push_back(
        {type, Le32(bytes, at + 8), std::vector<std::uint8_t>(bytes.begin() + offset, bytes.begin() + offset + size)});
  }
  return blocks;
}

std::string BlockLine(const SimReport& report, std::size_t index, const std::vector<ExpectedBlock>* expected) {
  const SimBlock& b = report.Blocks[index];
  std::string line = "block " + std::to_string(index) + ": type " + std::to_string(b.Type) + ", address " +
                     Hex8(b.Address) + ", " + std::to_string(b.Data.size()) + " of " + std::to_string(b.Size) +
                     " bytes in " + std::to_string(b.DataPackets) + " data packets, " +
                     (b.Ended ? "ended" : "not ended");
  if (expected != nullptr) {
    line += Matches(b, index, *expected) ? ", as in the loader file" : ", DIFFERS from the loader file";
  }
  return line;
}

std::string ReportText(const SimReport& report, const std::vector<ExpectedBlock>* expected) {
  int headers = 0, data = 0, ends = 0, malformed = 0;
  for (const SimPacket& p : report.Packets) {
    switch (p.Kind) {
      case SimPacketKind::Header: ++headers; break;
      case SimPacketKind::Data: ++data; break;
      case SimPacketKind::End: ++ends; break;
      case SimPacketKind::Malformed: ++malformed; break;
    }
  }
  std::string text = "packets: " + std::to_string(report.Packets.size()) + " (header " + std::to_string(headers) +
                     ", data " + std::to_string(data) + ", end " + std::to_string(ends) + ", unreadable " +
                     std::to_string(malformed) + ")\n";
  bool allWhole = true;
  bool allMatch = true;
  for (std::size_t i = 0; i < report.Blocks.size(); ++i) {
    text += BlockLine(report, i, expected) + "\n";
    allWhole = allWhole && report.Blocks[i].Ended && report.Blocks[i].Data.size() == report.Blocks[i].Size;
    allMatch = allMatch && expected != nullptr && Matches(report.Blocks[i], i, *expected);
  }
  text += "protocol errors: " + std::to_string(report.ProtocolErrors.size()) + "\n";
  for (const std::string& e : report.ProtocolErrors) text += "  " + e + "\n";

  std::string verdict;
  if (report.Blocks.empty()) {
    verdict = "nothing received";
  } else if (!report.ProtocolErrors.empty() || !allWhole) {
    verdict = "transfer incomplete or faulty";
  } else if (expected != nullptr && !allMatch) {
    verdict = "blocks received whole, but not as in the loader file";
  } else {
    verdict = std::to_string(report.Blocks.size()) + " blocks received whole" +
              (expected != nullptr ? ", as in the loader file" : "");
  }
  return text + "verdict: " + verdict + "\n";
}

}  // namespace vintrel::test
