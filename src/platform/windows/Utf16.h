#pragma once

#include <string>
#include <string_view>

namespace vintrel {

// The program's texts are UTF-8; Windows' wide functions take UTF-16. A byte that is not
// UTF-8 becomes U+FFFD.
[[nodiscard]] std::wstring Widen(std::string_view utf8);
[[nodiscard]] std::string Narrow(std::wstring_view utf16);

// How much of `utf8` ends on a whole character: a sequence cut at the end is left for the next
// piece of text.
[[nodiscard]] std::size_t WholeUtf8Prefix(std::string_view utf8);

}  // namespace vintrel
