/*
 * Splits text into line views by scanning for CR or LF, cutting a line at each.
 */
#include "engine/TextLines.h"

namespace vintrel {

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    // A CR directly followed by LF is skipped as one break, so "a\r\nb" gives "a" and "b".
    i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  // Always pushed, so an empty text, or one ending in a break, ends with an empty line.
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace vintrel
