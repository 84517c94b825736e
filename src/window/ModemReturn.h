#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "detect/DeviceArrivals.h"

namespace vintrel {

// How long the window watches the modem's place on the bus after "Загрузка окончена.": the
// loader comes up within a few seconds, or the modem is not coming back by itself.
inline constexpr std::chrono::milliseconds kModemReturnWait{10000};

// The log line for a device that came to the modem's place `afterMs` after the load's end:
// the loader under its own ids, or the boot ROM again.
[[nodiscard]] std::string ModemReturnedLine(const UsbArrivalIds& ids, std::uint32_t afterMs);
// The log line for a modem that did not come back within kModemReturnWait.
[[nodiscard]] std::string ModemNotReturnedLine();

}  // namespace vintrel
