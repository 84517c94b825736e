#include "engine/HexDump.h"

#include "engine/Format.h"

namespace vintrel {
namespace {

constexpr std::size_t kRowBytes = 16;
constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kLastPrintable = 0x7E;
// The log's 8-bit code page puts А..я at 0xC0..0xFF, in Unicode order from U+0410.
constexpr std::uint8_t kFirstCyrillic = 0xC0;
constexpr char32_t kCyrillicA = 0x0410;

void AppendCharacter(std::string& out, std::uint8_t b) {
  if (b >= kFirstPrintable && b <= kLastPrintable) {
    out += static_cast<char>(b);
  } else if (b >= kFirstCyrillic) {
    const char32_t c = kCyrillicA + (b - kFirstCyrillic);  // two UTF-8 bytes: 110xxxxx 10xxxxxx
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += '.';
  }
}

}  // namespace

std::string HexDump(std::span<const std::uint8_t> bytes) {
  std::string out = "\r\n";
  for (std::size_t o = 0; o < bytes.size(); o += kRowBytes) {
    out += Format("%.4x: ", o);
    for (std::size_t i = 0; i < kRowBytes; ++i) {
      out += o + i < bytes.size() ? Format("%.2x ", bytes[o + i]) : std::string("   ");
    }
    out += " *";
    for (std::size_t i = 0; i < kRowBytes; ++i) {
      if (o + i < bytes.size()) {
        AppendCharacter(out, bytes[o + i]);
      } else {
        out += ' ';
      }
    }
    out += "*\r\n";
  }
  return out;
}

}  // namespace vintrel
