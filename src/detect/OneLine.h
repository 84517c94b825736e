#pragma once

#include <string>

namespace vintrel {

// Device strings come from the hardware and may hold line breaks or other control characters;
// each becomes a blank, so that one device stays one list entry and one log line and cannot
// pose as further lines of the log.
[[nodiscard]] std::string OneLine(std::string text);

}  // namespace vintrel
