#pragma once

#include <vector>

#include "detect/DetectedPort.h"

namespace vintrel {
class StopSignals;
}

namespace vintrel::cli {

struct LoadOptions;
class Reporter;

// The ports `load` loads: the one named, the first or (--all) every port in boot mode; with
// --wait, once one appears, for up to its time. kExitFinished with the ports found, else the
// program's status (said).
[[nodiscard]] int FindPortsToLoad(const LoadOptions& o, const StopSignals& stops, Reporter& reporter,
                                  std::vector<DetectedPort>& ports);

}  // namespace vintrel::cli
