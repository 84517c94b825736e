#include "engine/Format.h"

#include <cstddef>

namespace vintrel {
namespace {

std::size_t ReadNumber(std::string_view format, std::size_t& i) {
  std::size_t n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    n = n * 10 + static_cast<std::size_t>(format[i] - '0');
    ++i;
  }
  return n;
}

std::string Digits(std::int64_t value, char conversion) {
  if (conversion == 'x' || conversion == 'X') {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto v = static_cast<std::uint32_t>(value);
    std::string out;
    do {
      out.insert(out.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    return out;
  }
  // Magnitude via unsigned arithmetic so that INT64_MIN cannot overflow.
  const bool negative = value < 0;
  std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
  return negative ? "-" + out : out;
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const std::int64_t> args) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    std::size_t j = i + 1;
    if (j < format.size() && format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    const std::size_t width = ReadNumber(format, j);
    std::size_t precision = 0;
    if (j < format.size() && format[j] == '.') {
      ++j;
      precision = ReadNumber(format, j);
    }
    if (j >= format.size() || (format[j] != 'd' && format[j] != 'x' && format[j] != 'X')) {
      // Not a conversion we know: keep the text as written.
      out.append(format.substr(i, j - i));
      i = j - 1;
      continue;
    }
    const std::int64_t value = next < args.size() ? args[next] : 0;
    ++next;
    std::string digits = Digits(value, format[j]);
    std::string sign;
    if (!digits.empty() && digits.front() == '-') {
      sign = "-";
      digits.erase(digits.begin());
    }
    if (digits.size() < precision) digits.insert(0, precision - digits.size(), '0');
    std::string field = sign + digits;
    if (field.size() < width) field.insert(0, width - field.size(), ' ');
    out += field;
    i = j;
  }
  return out;
}

}  // namespace vintrel
