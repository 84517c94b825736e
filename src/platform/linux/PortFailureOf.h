#pragma once

#include <string_view>

#include "link/SerialPort.h"

namespace vintrel {

// Sorts an errno value from opening or configuring a tty into the class the user is helped by.
[[nodiscard]] PortFailure PortFailureOf(int error);

// What a Linux user does about a failure of that class beyond the general advice (which says
// how to try again), or "" where that is all.
[[nodiscard]] std::string_view LinuxPortAdvice(PortFailure kind);

}  // namespace vintrel
