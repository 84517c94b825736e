#pragma once

#include <string>
#include <string_view>

#include "engine/PacketRef.h"

namespace vintrel {
struct PacketTally;
}

namespace vintrel::cli {

struct EndVerdict;

// The program's own notes on how one modem's load ended, beside the window's log: what the
// window's "Загрузка окончена." does not say.

// Every packet went out, and the modem answered none of them.
[[nodiscard]] std::string NeverAnsweredNote(std::string_view port, const PacketTally& packets);
// The modem answered, then left `run` packets in a row from `from` on unanswered.
[[nodiscard]] std::string WentSilentNote(std::string_view port, const PacketRef& from, const PacketTally& packets,
                                         int run);
// "ttyUSB0: finished, status 0", for a log in which modems come and go.
[[nodiscard]] std::string VerdictNote(std::string_view port, const EndVerdict& verdict);

}  // namespace vintrel::cli
