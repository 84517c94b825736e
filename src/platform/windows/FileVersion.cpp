// The FileVersion text of a file's VERSIONINFO resource, through version.dll.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "SystemServices.h"
#include "windows/Utf16.h"

namespace vintrel {

// Only the string table of the first language and code page that the resource lists counts:
// a later pair, or a guessed one, would show a version the file does not declare first. The
// wide functions throughout: the file may sit in a folder whose name the ANSI code page cannot
// hold, and the resource keeps its texts in UTF-16 anyway.
std::string GetFileVersionText(const std::string& path) {
  const std::wstring file = Widen(path);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), handle, size, data.data())) return {};

  void* translations = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translations, &length) || translations == nullptr ||
      length < 2 * sizeof(WORD)) {
    return {};
  }
  const auto* pair = static_cast<const WORD*>(translations);
  wchar_t key[64];
  std::swprintf(key, std::size(key), L"\\StringFileInfo\\%08lX\\FileVersion",
                static_cast<unsigned long>(pair[0]) << 16 | pair[1]);

  void* value = nullptr;
  UINT count = 0;  // in characters
  if (!VerQueryValueW(data.data(), key, &value, &count) || value == nullptr) return {};
  // Up to the terminating zero, and never past the value's own length.
  const auto* text = static_cast<const wchar_t*>(value);
  std::size_t size16 = 0;
  while (size16 < count && text[size16] != L'\0') ++size16;
  return Narrow(std::wstring_view(text, size16));
}

}  // namespace vintrel
