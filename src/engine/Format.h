#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vintrel {

// The log's own printf dialect: "%d" signed decimal, "%x" upper-case hex, a precision pads
// with zeros, a width pads with blanks (a leading 0 in the width is part of the width, not a
// flag: "%08x" of 0x30000 is "   30000"), "%%" is a percent sign. Arguments are integers
// widened to 64 bits, so a value that was unsigned in its source prints as unsigned; "%x"
// shows the low 32 bits.
std::string FormatArgs(std::string_view format, std::span<const std::int64_t> args);

template <std::integral... Args>
std::string Format(std::string_view format, Args... args) {
  const std::int64_t values[] = {static_cast<std::int64_t>(args)..., 0};
  return FormatArgs(format, std::span<const std::int64_t>(values, sizeof...(Args)));
}

}  // namespace vintrel
