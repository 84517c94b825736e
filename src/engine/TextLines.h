#pragma once

#include <string_view>
#include <vector>

namespace vintrel {

// A text's lines: CR LF, a lone CR and a lone LF each end a line. A text that ends in a line
// end has an empty last line after it, and an empty text is one empty line; the log shows
// entries so, and the HTML view drops that last empty line. The views point into `text`.
[[nodiscard]] std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace vintrel
