#include "detect/OneLine.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace vintrel {
namespace {

constexpr char kDelete = 0x7F;

// Unicode line breaks in UTF-8: NEXT LINE, LINE SEPARATOR, PARAGRAPH SEPARATOR.
constexpr std::string_view kUnicodeBreaks[] = {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == kDelete; }

}  // namespace

std::string OneLine(std::string text) {
  // Built afresh rather than replaced in place: same result, and g++ 12 sees no overlap.
  std::string out;
  out.reserve(text.size());
  const std::string_view in(text);
  for (std::size_t i = 0; i < in.size();) {
    const auto brk = std::find_if(std::begin(kUnicodeBreaks), std::end(kUnicodeBreaks),
                                  [&](std::string_view b) { return in.substr(i).starts_with(b); });
    if (brk != std::end(kUnicodeBreaks)) {
      out += ' ';
      i += brk->size();
      continue;
    }
    out += IsControl(in[i]) ? ' ' : in[i];
    ++i;
  }
  return out;
}

}  // namespace vintrel
