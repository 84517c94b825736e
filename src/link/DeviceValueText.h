#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/DeviceSource.h"

namespace vintrel {

// Every value is read into a buffer of this size; a larger value counts as missing.
inline constexpr std::size_t kDeviceValueLimit = 256;

// The value's bytes when the read succeeded and they fit the limit; nothing otherwise.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> UsableData(const DeviceValue& value);

// The text of `data` up to its first NUL, or all of it when there is none.
[[nodiscard]] std::string TextUpToNul(std::span<const std::uint8_t> data);

// Device strings come from the hardware and may hold line breaks or other control characters;
// each becomes a blank, so that one device stays one list entry and one log line and cannot
// pose as further lines of the log.
[[nodiscard]] std::string OneLine(std::string_view text);

}  // namespace vintrel
