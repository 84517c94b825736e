#pragma once

#include "cli/LoaderCheck.h"

namespace vintrel {
class StopSignals;
}

namespace vintrel::cli {

struct LoadOptions;
struct LoadServices;
class Reporter;
class TraceFile;

// --watch: stays and loads every modem in boot mode that appears, each appearance once (a port
// is loaded again only after it went away and came back), several at once. A stop signal stops
// the loads in flight; then a summary, and 0 when every load finished, else the worst status.
[[nodiscard]] int RunWatch(const LoadOptions& o, Snapshot loader, const StopSignals& stops, TraceFile* trace,
                           Reporter& reporter, const LoadServices& services);

}  // namespace vintrel::cli
