#pragma once

#include <string>
#include <vector>

#include "detect/DetectedPort.h"

namespace vintrel {
class StopSignals;
}

namespace vintrel::cli {

class Reporter;
class TraceFile;

// One modem's load: the port to load into and what the window would hold.
struct LoadJob {
  DetectedPort Port;
  std::string LoaderPath;
  bool LogPackets = false;
  TraceFile* Trace = nullptr;  // none: no trace
};

// Runs the jobs at once, each on a load session of its own, and returns their exit statuses in
// the jobs' order once every one has ended. A stop signal stops them all. Never throws: a job
// that cannot start is reported and ends with its status like the others.
[[nodiscard]] std::vector<int> RunLoadJobs(const std::vector<LoadJob>& jobs, Reporter& reporter,
                                           const StopSignals& stops);

}  // namespace vintrel::cli
