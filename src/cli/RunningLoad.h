#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/LoadJob.h"

namespace vintrel::cli {

class ReturnWatch;

// One modem's load on a session of its own, and after a finished load the watch for its
// return on a thread of its own, so that the session's thread ends with the load. A stop signal
// stops both. The one runner of vintrel-cli: a single load, --all and --watch.
class RunningLoad {
 public:
  // The modem's live line is added now; the load starts with Start. `ended` (none: nothing) is
  // called, on a thread of the load's, once the load and its return report are over.
  RunningLoad(LoadJob job, Reporter& reporter, const StopSignals& stops, LoadServices services,
              std::function<void()> ended = nullptr);
  // Waits for the end.
  ~RunningLoad();
  RunningLoad(const RunningLoad&) = delete;
  RunningLoad& operator=(const RunningLoad&) = delete;

  // Never throws: a load that cannot start is reported as its end.
  void Start();
  // The load and its return report are over.
  [[nodiscard]] bool HasEnded() const { return ended_.load(); }
  // Waits for the end; the load's exit status with what its return said (a boot ROM back at its
  // place: kExitBackInBootMode), and a stop during the watch for its return counted as `rule` says.
  int Finish(ReturnStop rule);
  // The modem's place on the bus (empty: not a USB device) and, after Finish, the judgement of
  // its return; none when it was not watched (a load that did not finish, or no wait).
  [[nodiscard]] const std::string& Place() const { return place_; }
  [[nodiscard]] std::optional<ReturnVerdict> Returned() const { return returned_; }

 private:
  void LoadEnded(bool finished, std::chrono::steady_clock::time_point at);
  void MarkEnded();

  const StopSignals& stops_;
  Reporter& reporter_;
  const LoadServices services_;
  const std::function<void()> onEnded_;
  std::unique_ptr<ReturnWatch> watch_;  // listening from before the load starts
  std::unique_ptr<ConsoleLoadControl> load_;
  const std::string place_;
  std::jthread returnThread_;              // started on the session's thread, joined by Finish
  std::optional<ReturnVerdict> returned_;  // set on that thread
  int returnStoppedBy_ = 0;                // the signal that ended the watch for its return
  std::atomic<bool> ended_{false};
};

// Runs the jobs at once, each on a load session of its own, and returns their exit statuses in
// the jobs' order once every one has ended. A stop signal stops them all. Never throws: a job
// that cannot start is reported and ends with its status like the others. A stop signal during
// the watch for a modem's return gives that modem the signal's status.
[[nodiscard]] std::vector<int> RunLoadJobs(const std::vector<LoadJob>& jobs, Reporter& reporter,
                                           const StopSignals& stops, const LoadServices& services);

}  // namespace vintrel::cli
