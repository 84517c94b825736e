#pragma once

#include <optional>
#include <string>

#include "session/ModemReturn.h"

namespace vintrel {

// The window's log line for the judged return after "Загрузка окончена.": what came back to the
// modem's place and after how long (the loader under its own ids, or the boot ROM again), or
// that nothing did within kModemReturnWait. None when nothing is known (the place could not be
// watched to the end, or the user ended the watch): the window says nothing rather than guess.
[[nodiscard]] std::optional<std::string> ModemReturnLine(const ModemReturn& judged);

}  // namespace vintrel
