#include "engine/Utf8Path.h"

#include <cstddef>
#include <type_traits>

namespace vintrel {
namespace {

using Unit = std::filesystem::path::value_type;

// Whether the system's paths are UTF-16 (Windows) rather than bytes.
constexpr bool kWidePaths = !std::is_same_v<Unit, char>;

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::u8string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char8_t>(c);
  } else if (c < 0x800) {
    out += static_cast<char8_t>(0xC0 | (c >> 6));
    out += static_cast<char8_t>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char8_t>(0xE0 | (c >> 12));
    out += static_cast<char8_t>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char8_t>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char8_t>(0xF0 | (c >> 18));
    out += static_cast<char8_t>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char8_t>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char8_t>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when there is none
// there (a stray continuation byte, a cut sequence, an overlong form, a surrogate, beyond
// U+10FFFF).
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range; the lead narrows it for some
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  std::u8string text;
  text.reserve(utf8.size());
  if constexpr (kWidePaths) {
    // The library would refuse (throw) what it cannot turn into UTF-16.
    for (std::size_t at = 0; at < utf8.size();) {
      const std::size_t length = SequenceLength(utf8, at);
      if (length == 0) {
        AppendUtf8(text, kReplacement);
        ++at;
        continue;
      }
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char8_t>(utf8[at + i]);
      at += length;
    }
  } else {
    for (const char c : utf8) text += static_cast<char8_t>(c);
  }
  return {text};
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  std::u8string text;
  if constexpr (kWidePaths) {
    // Decoded here rather than by path::u8string(), which throws at a lone surrogate.
    const auto& units = path.native();
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = static_cast<char16_t>(units[i]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
        const char32_t low = static_cast<char16_t>(units[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
      AppendUtf8(text, c);
    }
  } else {
    text = path.u8string();
  }
  return {text.begin(), text.end()};
}

}  // namespace vintrel
