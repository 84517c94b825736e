#pragma once

#include <string>
#include <string_view>

#include "windows/Utf16.h"

namespace vintrel::win32 {

// The program's texts are UTF-8; the window's controls take UTF-16.
using vintrel::Narrow;
using vintrel::Widen;

// The About panel's HTML as SysLink markup: links kept, paragraphs as blank lines, other tags
// dropped.
[[nodiscard]] std::wstring SysLinkMarkup(std::string_view html);

}  // namespace vintrel::win32
