#pragma once

#include <string_view>

#include "engine/LoadCommand.h"

namespace vintrel::cli {

// The exit status of vintrel-cli. With several modems the worst of their statuses is the
// program's; the order of "worse" is that of WorseStatus below.
inline constexpr int kExitFinished = 0;      // every load ended with "Загрузка окончена."
inline constexpr int kExitInternal = 1;      // a fault of the program itself
inline constexpr int kExitUsage = 2;         // bad options, or a loader file missing, not a loader or unreadable
inline constexpr int kExitPort = 3;          // no port to load, or it cannot be opened or configured
inline constexpr int kExitRejected = 4;      // the modem rejected a packet
inline constexpr int kExitLinkLost = 5;      // the port went away or stopped taking bytes
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl+C (128 + the signal for others)

// The status for the way one load ended; Stopped gives kExitInterrupted.
[[nodiscard]] int ExitStatusOf(LoadOutcome outcome);

// A short name for the outcome, as JSON carries it ("finished", "rejected" ...).
[[nodiscard]] std::string_view OutcomeName(LoadOutcome outcome);

// The worse of two statuses: an interruption beats everything, then a fault of the program,
// then lost link, rejection, port, usage, success.
[[nodiscard]] int WorseStatus(int a, int b);

}  // namespace vintrel::cli
