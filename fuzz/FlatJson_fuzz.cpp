// The flat JSON reader of the version note on any text and key. Checked: a value it finds is
// valid UTF-8 without NUL, and writing that key and value back as a one-member object reads
// back the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linux/FlatJson.h"

namespace {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how long the key is; the rest is the text.
  const std::size_t keyLength = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::string_view key(reinterpret_cast<const char*>(data + 1), keyLength);
  const std::string_view json(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);

  const auto value = vintrel::FindFlatJsonString(json, key);
  if (!value) return 0;
  if (value->find('\0') != std::string::npos || !ValidUtf8(*value)) std::abort();
  // The key matched, so it is text that can stand in an object too.
  const std::string again = "{" + Quoted(key) + ":" + Quoted(*value) + "}";
  const auto reread = vintrel::FindFlatJsonString(again, key);
  if (!reread || *reread != *value) std::abort();
  return 0;
}
