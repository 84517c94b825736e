/*
 * Reads the loader file's signature and block table, and returns the table, or nothing when there
 * is no path, nothing at that path, or a wrong signature. Each of these outcomes and each record
 * read are reported to `events` as they happen. Read failures throw IoError out of LoaderFile,
 * whose destructor closes the file on that path.
 */
#include "engine/LoaderImage.h"

#include <span>
#include <string>

#include "engine/LoadEvents.h"
#include "engine/LoaderFile.h"

namespace vintrel {
namespace {

// Byte 0 is the lowest: bytes 00 00 02 00 give 0x00020000.
std::uint32_t LittleEndian32(std::span<const std::uint8_t, 4> b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

std::optional<BlockTable> ReadLoaderImage(const std::string& path, LoadEvents& events) {
  if (path.empty() || !LoaderFileExists(path)) {
    events.LoaderRefused(path.empty() ? LoaderRefusal::NoPath : LoaderRefusal::NoFile, path);
    return std::nullopt;
  }

  LoaderFile file(path);
  std::array<std::uint8_t, 4> signature{};
  file.ReadExact(signature);
  if (LittleEndian32(signature) != kLoaderSignature) {
    file.Close();
    events.LoaderRefused(LoaderRefusal::NotALoader, path);
    return std::nullopt;
  }

  events.LoaderRecognised();
  BlockTable table;
  // Stays at kMaxBlocks when no record has type 0, so all ten records count.
  table.Count = kMaxBlocks;
  file.Seek(kBlockTableOffset);
  for (int i = 0; i < kMaxBlocks; ++i) {
    std::array<std::uint8_t, kBlockRecordSize> record{};
    file.ReadExact(record);
    const std::span<const std::uint8_t> r(record);
    LoaderBlock& block = table.Blocks[static_cast<std::size_t>(i)];
    block.Type = LittleEndian32(r.subspan<0, 4>());
    block.Size = LittleEndian32(r.subspan<4, 4>());
    block.Address = LittleEndian32(r.subspan<8, 4>());
    block.Offset = LittleEndian32(r.subspan<12, 4>());
    events.LoaderRecordRead(i, block);
    // A type-0 record ends the table. It is still reported, then cleared and left out of Count: a
    // zero type at i = 3 gives Count 3.
    if (block.Type == 0) {
      block = LoaderBlock{};
      table.Count = i;
      break;
    }
  }
  file.Close();

  events.LoaderTableRead(table);
  return table;
}

}  // namespace vintrel
