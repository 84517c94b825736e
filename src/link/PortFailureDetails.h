#pragma once

#include <string>
#include <string_view>

#include "link/SerialPort.h"

namespace vintrel {

enum class PortStep { Open, Configure };

// The details under a failed open or configure: what went wrong in the user's words, the
// system's own reason, and how to fix what the user can fix. Lines end in "\n".
[[nodiscard]] std::string PortFailureDetails(PortStep step, std::string_view devicePath, const PortResult& result);

// The details when the selected entry names no device at all.
[[nodiscard]] std::string UnusablePortNameDetails(std::string_view portName);

}  // namespace vintrel
