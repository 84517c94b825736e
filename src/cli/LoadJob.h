#pragma once

#include <stop_token>
#include <string>

namespace vintrel::cli {

class Reporter;
class TraceFile;

// One modem's load: the port list entry to load into and what the window would hold.
struct LoadJob {
  std::string Entry;
  std::string LoaderPath;
  bool LogPackets = false;
  TraceFile* Trace = nullptr;  // none: no trace
};

// Runs the window's Load command for the job on this thread, reporting as it goes, and returns
// its exit status. Never throws: a loader file that fails to read is reported and gives the
// usage status.
[[nodiscard]] int RunLoadJob(const LoadJob& job, Reporter& reporter, std::stop_token stop);

// The message of an error as the window's error box shows it: a full stop added when the last
// character sorts after one.
[[nodiscard]] std::string WithFullStop(std::string message);

}  // namespace vintrel::cli
