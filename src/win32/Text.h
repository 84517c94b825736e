#pragma once

#include <string>
#include <string_view>

namespace vintrel::win32 {

// The program's texts are UTF-8; the window's controls take UTF-16.
[[nodiscard]] std::wstring Widen(std::string_view utf8);
[[nodiscard]] std::string Narrow(std::wstring_view utf16);

// The About panel's HTML as SysLink markup: links kept, paragraphs as blank lines, other tags
// dropped.
[[nodiscard]] std::wstring SysLinkMarkup(std::string_view html);

}  // namespace vintrel::win32
