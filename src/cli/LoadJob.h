#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detect/DetectedPort.h"

namespace vintrel {
class FileSnapshot;
class StopSignals;
}  // namespace vintrel

namespace vintrel::cli {

class Reporter;
class TraceFile;

// One modem's load: the port to load into and what the window would hold.
struct LoadJob {
  DetectedPort Port;
  std::string LoaderPath;
  // The checked copy of the loader that LoaderPath leads to, kept while the load runs.
  std::shared_ptr<const FileSnapshot> Loader;
  bool LogPackets = false;
  TraceFile* Trace = nullptr;  // none: no trace
  // After a finished load, how long to watch the modem's place on the bus for what comes back
  // (the started loader); 0: not at all.
  std::uint32_t ReturnWaitMs = 0;
  // Close with a line of its own that gives the port and the verdict, for a log in which
  // modems come and go.
  bool SayVerdict = false;
};

// Runs the jobs at once, each on a load session of its own, and returns their exit statuses in
// the jobs' order once every one has ended. A stop signal stops them all. Never throws: a job
// that cannot start is reported and ends with its status like the others. A stop signal during
// the watch for a modem's return gives that modem the signal's status.
[[nodiscard]] std::vector<int> RunLoadJobs(const std::vector<LoadJob>& jobs, Reporter& reporter,
                                           const StopSignals& stops);

// One modem's load, started at once on a session of its own, for a front end that starts and
// reaps loads as modems come. endedFd (-1: none) is made readable (an eventfd's count) when the
// load and its return report are over. A stop signal stops it.
class RunningLoad {
 public:
  RunningLoad(LoadJob job, Reporter& reporter, const StopSignals& stops, int endedFd);
  ~RunningLoad();
  RunningLoad(const RunningLoad&) = delete;
  RunningLoad& operator=(const RunningLoad&) = delete;

  [[nodiscard]] bool HasEnded() const;
  // Waits for the end; the load's exit status. A stop signal that ends the watch for the
  // modem's return leaves it as it was: the load finished, and the stop is the watch's end.
  int Finish();

 private:
  class Console;
  std::unique_ptr<Console> console_;
};

}  // namespace vintrel::cli
