#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vintrel {

class LoadEvents;

// One 16-byte record of the loader's block table, little-endian in the file.
struct LoaderBlock {
  std::uint32_t Type = 0;
  std::uint32_t Size = 0;
  std::uint32_t Address = 0;
  std::uint32_t Offset = 0;
};

inline constexpr int kMaxBlocks = 10;

struct BlockTable {
  std::array<LoaderBlock, kMaxBlocks> Blocks{};
  int Count = 0;
};

inline constexpr std::uint32_t kLoaderSignature = 0x00020000;
inline constexpr std::uint64_t kBlockTableOffset = 36;
inline constexpr std::size_t kBlockRecordSize = 16;

// Checks the loader file at `path` and reports its block table, record by record, to `events`.
// Returns nothing when the command is to end (no path, no file, not a loader). Throws IoError
// when the file cannot be read; the file is closed on every way out.
[[nodiscard]] std::optional<BlockTable> ReadLoaderImage(const std::string& path, LoadEvents& events);

}  // namespace vintrel
