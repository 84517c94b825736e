#include "cli/Seconds.h"

#include <cstdlib>

namespace vintrel::cli {

std::optional<double> ParseSeconds(std::string_view text) {
  std::size_t digits = 0;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

std::string SecondsText(std::uint32_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (std::uint32_t rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);  // three digits, leading zeros kept
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

}  // namespace vintrel::cli
