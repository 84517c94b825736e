#include "cli/RunningLoad.h"

#include <exception>
#include <utility>

#include "cli/ReturnWatch.h"

namespace vintrel::cli {

RunningLoad::RunningLoad(LoadJob job, Reporter& reporter, const StopSignals& stops, LoadServices services,
                         std::function<void()> ended)
    : stops_(stops),
      reporter_(reporter),
      services_(std::move(services)),
      onEnded_(std::move(ended)),
      place_(job.Port.UsbLocation) {
  if (job.ReturnWaitMs > 0) {
    watch_ = std::make_unique<ReturnWatch>(job.Port.Port, job.Port.UsbLocation, job.ReturnWaitMs,
                                           services_.MakeDeviceArrivals);
  }
  load_ = MakeConsoleLoad(std::move(job), reporter, stops,
                          [this](bool finished, std::chrono::steady_clock::time_point at) { LoadEnded(finished, at); });
}

RunningLoad::~RunningLoad() { (void)Finish(ReturnStop::KeepsTheLoadsStatus); }

void RunningLoad::Start() { load_->Start(services_); }

int RunningLoad::Finish(ReturnStop rule) {
  load_->Join();
  // Started, if at all, before the session's thread ended: the join above makes it seen here.
  if (returnThread_.joinable()) returnThread_.join();
  const int returnStatus = returned_ ? ReturnStatusOf(*returned_) : kExitFinished;
  return LoadExitStatus(load_->Status(), returnStatus, returnStoppedBy_, rule);
}

void RunningLoad::LoadEnded(bool finished, std::chrono::steady_clock::time_point at) {
  if (!finished || !watch_) {
    MarkEnded();
    return;
  }
  try {
    returnThread_ = std::jthread([this, at] {
      const auto result = watch_->Report(at, reporter_, stops_);
      returned_ = result.Verdict;
      returnStoppedBy_ = result.StoppedBy;
      MarkEnded();
    });
  } catch (const std::exception& e) {
    // Without a thread of its own the watch would hold the session's.
    watch_->CannotWatch(reporter_, e.what());
    returned_ = ReturnVerdict::CannotWatch;
    MarkEnded();
  }
}

void RunningLoad::MarkEnded() {
  ended_.store(true);
  if (onEnded_) onEnded_();
}

std::vector<int> RunLoadJobs(const std::vector<LoadJob>& jobs, Reporter& reporter, const StopSignals& stops,
                             const LoadServices& services) {
  std::vector<std::unique_ptr<RunningLoad>> loads;
  loads.reserve(jobs.size());
  // Every modem's live line is there before the first load reports.
  for (const auto& job : jobs) loads.push_back(std::make_unique<RunningLoad>(job, reporter, stops, services));
  // One session per modem; each ends on its own, and one failing stops none of the others.
  for (auto& load : loads) load->Start();
  std::vector<int> statuses;
  statuses.reserve(loads.size());
  for (auto& load : loads) statuses.push_back(load->Finish(ReturnStop::GivesTheSignalsStatus));
  return statuses;
}

}  // namespace vintrel::cli
