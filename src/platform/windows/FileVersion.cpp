// The FileVersion text of a file's VERSIONINFO resource, through version.dll.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SystemServices.h"

namespace vintrel {
namespace {

struct Translation {
  WORD Language;
  WORD CodePage;
};

std::string QueryString(const std::vector<char>& data, const char* block) {
  void* value = nullptr;
  UINT length = 0;
  // VerQueryValueA wants a writable block; the data stays ours.
  if (!VerQueryValueA(const_cast<char*>(data.data()), block, &value, &length) || value == nullptr || length == 0) {
    return {};
  }
  const char* text = static_cast<const char*>(value);
  std::size_t size = 0;
  while (size < length && text[size] != '\0') ++size;
  return std::string(text, size);
}

}  // namespace

std::string GetFileVersionText(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return {};

  // The string table of the first language the resource lists; US English as a fallback.
  void* translations = nullptr;
  UINT length = 0;
  std::vector<Translation> tables;
  if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &translations, &length) && translations != nullptr) {
    const auto* first = static_cast<const Translation*>(translations);
    tables.assign(first, first + length / sizeof(Translation));
  }
  tables.push_back({0x0409, 0x04B0});
  tables.push_back({0x0409, 0x04E4});
  for (const Translation& table : tables) {
    char block[64];
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\FileVersion", table.Language, table.CodePage);
    std::string text = QueryString(data, block);
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace vintrel
