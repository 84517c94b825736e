#include "engine/LoaderImage.h"

#include <span>
#include <string>

#include "engine/Format.h"
#include "engine/LoaderFile.h"

namespace vintrel {
namespace {

std::uint32_t LittleEndian32(std::span<const std::uint8_t, 4> b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

std::optional<BlockTable> ReadLoaderImage(const std::string& path, const LogSink& log) {
  if (path.empty() || !LoaderFileExists(path)) return std::nullopt;

  LoaderFile file(path);
  std::array<std::uint8_t, 4> signature{};
  file.ReadExact(signature);
  if (LittleEndian32(signature) != kLoaderSignature) {
    file.Close();
    log("Файл " + FileNameOf(path) + " не является загрузчиком usbloader.");
    return std::nullopt;
  }

  log("Параметры загрузки:");
  BlockTable table;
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
    if (block.Type == 1 || block.Type == 2) {
      log(Format("%.8x. %.8x %.8x %.8x", block.Type, block.Size, block.Address, block.Offset));
    }
    if (block.Type == 0) {
      block = LoaderBlock{};
      table.Count = i;
      break;
    }
  }
  file.Close();

  log("Найдено " + std::to_string(table.Count) + " блока(ов) для загрузки.");
  log("");
  return table;
}

}  // namespace vintrel
