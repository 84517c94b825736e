#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace vintrel {

// A loader file opened for reading only. Every failure throws IoError; a read that returns
// fewer bytes than asked for is a failure. Closed by the destructor on every way out.
class LoaderFile {
 public:
  // path: UTF-8, as every path in the program.
  explicit LoaderFile(const std::string& path);
  ~LoaderFile();
  LoaderFile(const LoaderFile&) = delete;
  LoaderFile& operator=(const LoaderFile&) = delete;

  void Seek(std::uint64_t offset);
  void ReadExact(std::span<std::uint8_t> into);
  void Close() noexcept;

 private:
  std::string name_;
  // Opened by its std::filesystem::path: on Windows that is the UTF-16 name (_wfopen), which
  // reaches any file whatever the system's code page.
  std::filebuf file_;
};

// Whether a loader can be looked for at this path: something exists there and it is not a
// folder.
[[nodiscard]] bool LoaderFileExists(const std::string& path);

// The last component of a path: the file name with its extension.
[[nodiscard]] std::string FileNameOf(const std::string& path);

}  // namespace vintrel
