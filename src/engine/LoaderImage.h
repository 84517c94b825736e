#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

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

// Where the listing goes: one log entry per call, as the window's log shows them.
using LogSink = std::function<void(std::string_view entry)>;

// Checks the loader file at `path` and lists its block table to `log`. Returns nothing when
// the command is to end (no path, no file, not a loader). Throws IoError when the file cannot
// be read; the file is closed on every way out.
[[nodiscard]] std::optional<BlockTable> ReadLoaderImage(const std::string& path, const LogSink& log);

}  // namespace vintrel
