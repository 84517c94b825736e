#include "support/TempLoaderFile.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "engine/Utf8Path.h"

namespace vintrel::test {

void PutLE32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> LoaderHeader(std::initializer_list<BlockRecord> records, std::uint32_t signature) {
  std::vector<std::uint8_t> bytes;
  PutLE32(bytes, signature);
  bytes.resize(36, 0);
  for (const auto& r : records) {
    PutLE32(bytes, r.Type);
    PutLE32(bytes, r.Size);
    PutLE32(bytes, r.Address);
    PutLE32(bytes, r.Offset);
  }
  return bytes;
}

TestImage MakeImage(std::vector<BlockRecord> blocks, std::size_t cutAt) {
  TestImage image;
  image.bytes = LoaderHeader({});
  auto offset = static_cast<std::uint32_t>(36 + 16 * (blocks.size() + 1));
  for (auto& b : blocks) {
    b.Offset = offset;
    offset += b.Size;
  }
  for (const auto& b : blocks) {
    PutLE32(image.bytes, b.Type);
    PutLE32(image.bytes, b.Size);
    PutLE32(image.bytes, b.Address);
    PutLE32(image.bytes, b.Offset);
  }
  image.bytes.resize(image.bytes.size() + 16, 0);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    std::vector<std::uint8_t> d(blocks[k].Size);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7 + k);
    image.bytes.insert(image.bytes.end(), d.begin(), d.end());
    image.data.push_back(std::move(d));
  }
  if (cutAt < image.bytes.size()) image.bytes.resize(cutAt);
  return image;
}

TempFile::TempFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::random_device rd;
  // Names are UTF-8, as the window hands paths over, on every system.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vintrel-test-" + std::to_string(rd()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / PathFromUtf8(name);
  folder_ = Utf8FromPath(folder);
  path_ = Utf8FromPath(path);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path_);
}

TempFile::~TempFile() {
  std::error_code ec;
  std::filesystem::remove_all(PathFromUtf8(folder_), ec);
}

}  // namespace vintrel::test
