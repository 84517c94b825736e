#pragma once

#include <string>
#include <string_view>

#include "engine/LoadRequest.h"
#include "link/SerialPort.h"

namespace vintrel {

enum class PortStep { Open, Configure };

// The details under a failed open or configure: what went wrong in the user's words, the
// system's own reason, and how to fix what the user can fix, in the words of the front end
// the user tries again with. Lines end in "\n".
[[nodiscard]] std::string PortFailureDetails(PortStep step, std::string_view devicePath, const PortResult& result,
                                             RetryBy retry = RetryBy::WindowButtons);

// The details when the selected entry names no device at all.
[[nodiscard]] std::string UnusablePortNameDetails(std::string_view portName, RetryBy retry = RetryBy::WindowButtons);

}  // namespace vintrel
