#pragma once

#include "link/SerialPort.h"

namespace vintrel {

// Sorts an errno value from opening or configuring a tty into the class the user is helped by.
[[nodiscard]] PortFailure PortFailureOf(int error);

}  // namespace vintrel
