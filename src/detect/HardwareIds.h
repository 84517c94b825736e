#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

// What marks a modem whose boot ROM waits for a loader. Case-sensitive on purpose: the
// platform writes hardware ids in upper case.
inline constexpr std::string_view kBootModeId = "VID_12D1&PID_1443";

// True when any of the ids contains kBootModeId.
[[nodiscard]] bool IsBootMode(const std::vector<std::string>& hardwareIds);

}  // namespace vintrel
