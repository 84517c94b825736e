#pragma once
// A folder of the test's own under the user's temporary folder, gone with everything in it at
// the end; paths in it as the program gives them, UTF-8.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "windows/Utf16.h"

namespace vintrel {

class TempFolder {
 public:
  TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    static int count = 0;
    folder_ = std::filesystem::path(temp) /
              (L"vintrel-test." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(count++));
    std::filesystem::create_directories(folder_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The UTF-8 path of a name in the folder.
  [[nodiscard]] std::string Path(const std::string& name) const { return Narrow((folder_ / Widen(name)).wstring()); }

  // Writes the file whole, in binary.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(folder_ / Widen(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    return Path(name);
  }

  [[nodiscard]] static std::string Read(const std::string& path) {
    std::ifstream in(std::filesystem::path(Widen(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace vintrel
