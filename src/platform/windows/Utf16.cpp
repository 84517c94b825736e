#include "windows/Utf16.h"

#include <windows.h>

namespace vintrel {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::size_t WholeUtf8Prefix(std::string_view utf8) {
  // Back over at most three continuation bytes to the lead byte of the last character.
  std::size_t lead = utf8.size();
  std::size_t continuation = 0;
  while (lead > 0 && continuation < 3 && (static_cast<unsigned char>(utf8[lead - 1]) & 0xC0) == 0x80) {
    --lead;
    ++continuation;
  }
  if (lead == 0) return utf8.size();
  const auto first = static_cast<unsigned char>(utf8[lead - 1]);
  std::size_t length = 1;
  if ((first & 0xE0) == 0xC0) {
    length = 2;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4;
  }
  // Cut short: the lead byte and what follows it wait; anything else is whole, or not UTF-8
  // and passed on as it is.
  return length > continuation + 1 ? lead - 1 : utf8.size();
}

}  // namespace vintrel
