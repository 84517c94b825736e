#pragma once

#include <string_view>

#include "link/SerialPort.h"

namespace vintrel {

// Sorts an errno value from opening or configuring a tty into the class the user is helped by.
[[nodiscard]] PortFailure PortFailureOf(int error);

// How a Linux user fixes a failure of that class, or "" where the general advice fits.
[[nodiscard]] std::string_view LinuxPortAdvice(PortFailure kind);

}  // namespace vintrel
