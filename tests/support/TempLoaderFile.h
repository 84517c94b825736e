#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vintrel::test {

// Little-endian bytes for hand-written loader files.
void PutLE32(std::vector<std::uint8_t>& bytes, std::uint32_t value);

struct BlockRecord {
  std::uint32_t Type, Size, Address, Offset;
};

// A loader file image: signature, 32 filler bytes, the given records (no terminator added).
std::vector<std::uint8_t> LoaderHeader(std::initializer_list<BlockRecord> records,
                                       std::uint32_t signature = 0x00020000);

// A loader image whose blocks' data follow the table in order (offsets are filled in); block k's
// byte i is (i * 7 + k) & 0xFF. cutAt shortens the file, to make it end inside a block.
struct TestImage {
  std::vector<std::uint8_t> bytes;
  std::vector<std::vector<std::uint8_t>> data;
};
TestImage MakeImage(std::vector<BlockRecord> blocks, std::size_t cutAt = SIZE_MAX);

// A file in a private temporary folder, removed with the object.
class TempFile {
 public:
  TempFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace vintrel::test
