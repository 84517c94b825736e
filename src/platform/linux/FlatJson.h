#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// The string value of `key` in a JSON text that is one flat object whose values
// are all strings, decoded to UTF-8. Nothing when the text is not such an object
// (bad syntax, invalid UTF-8, a non-string value, trailing text), when the key is
// missing, named twice, or its value would hold a NUL character.
[[nodiscard]] std::optional<std::string> FindFlatJsonString(std::string_view json, std::string_view key);

}  // namespace vintrel
