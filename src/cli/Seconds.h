#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel::cli {

// A number of seconds as a person writes it on a command line: digits with an optional
// fraction ("120", "0.5", ".5"). A sign, an exponent, hex ("0x10"), "inf" or "nan" would each be
// read as some other wait than the one meant, so none of them is a number of seconds here.
[[nodiscard]] std::optional<double> ParseSeconds(std::string_view text);

// Milliseconds as seconds for a message: "10 s", "0.3 s", "4294967 s", never in exponent form.
[[nodiscard]] std::string SecondsText(std::uint32_t ms);

}  // namespace vintrel::cli
