// The FileVersion text of a file's VERSIONINFO resource, through version.dll.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SystemServices.h"

namespace vintrel {

// Only the string table of the first language and code page that the resource lists counts:
// a later pair, or a guessed one, would show a version the file does not declare first.
std::string GetFileVersionText(const std::string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), handle, size, data.data())) return {};

  void* translations = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &translations, &length) || translations == nullptr ||
      length < 2 * sizeof(WORD)) {
    return {};
  }
  const auto* pair = static_cast<const WORD*>(translations);
  char key[64];
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%08lX\\FileVersion",
                static_cast<unsigned long>(pair[0]) << 16 | pair[1]);

  void* value = nullptr;
  UINT count = 0;
  if (!VerQueryValueA(data.data(), key, &value, &count) || value == nullptr) return {};
  // Up to the terminating zero, and never past the value's own length.
  const char* text = static_cast<const char*>(value);
  std::size_t size8 = 0;
  while (size8 < count && text[size8] != '\0') ++size8;
  return std::string(text, size8);
}

}  // namespace vintrel
