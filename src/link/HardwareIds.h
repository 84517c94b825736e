#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

// What marks a modem whose boot ROM waits for a loader. Case-sensitive on purpose: the
// platform writes hardware ids in upper case.
inline constexpr std::string_view kBootModeId = "VID_12D1&PID_1443";

// Splits REG_MULTI_SZ data into its strings, in order, up to the first empty one. Reads only
// `data`; a last string that runs to the end without its NUL is still taken.
[[nodiscard]] std::vector<std::string> SplitHardwareIds(std::span<const std::uint8_t> data);

// True when any of the ids contains kBootModeId.
[[nodiscard]] bool IsBootMode(const std::vector<std::string>& hardwareIds);

}  // namespace vintrel
