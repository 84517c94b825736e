#include "cli/WatchCommand.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileSnapshot.h"
#include "PortMonitor.h"
#include "StopSignals.h"
#include "SystemServices.h"
#include "cli/ExitStatus.h"
#include "cli/JsonWriter.h"
#include "cli/LoadOptions.h"
#include "cli/PortChoice.h"
#include "cli/Reporter.h"
#include "cli/RunningLoad.h"
#include "detect/DeviceDetection.h"

namespace vintrel::cli {

int RunWatch(const LoadOptions& o, Snapshot loader, const StopSignals& stops, TraceFile* trace, Reporter& reporter,
             const LoadServices& services) {
  PortMonitor monitor;
  if (!monitor.Ok()) {
    reporter.Note(monitor.Error());
    return kExitPort;
  }
  reporter.PrefixLines();
  const auto source = MakeSystemDeviceSource();
  // Ports loaded or in flight that have not gone away since, each with the device behind it.
  std::map<std::string, std::string> seen;
  std::vector<std::unique_ptr<RunningLoad>> loads;
  int finished = 0, failed = 0, status = kExitFinished;
  const auto reap = [&](bool all) {
    for (auto it = loads.begin(); it != loads.end();) {
      if (!all && !(*it)->HasEnded()) {
        ++it;
        continue;
      }
      // A stop during the watch for a modem's return ends the watch; the load keeps its status.
      const int s = (*it)->Finish(ReturnStop::KeepsTheLoadsStatus);
      (s == kExitFinished ? finished : failed) += 1;
      status = WorseStatus(status, s);
      it = loads.erase(it);
    }
  };
  reporter.Note("watching for modems in boot mode (USB 12D1:1443); Ctrl+C ends the watch");
  reporter.Emit(WatchingEvent());
  for (bool look = true;;) {
    // The news of a removal can come after the look that found the device in its place (udev
    // runs late on a busy machine): it counts unless the same known device is there now.
    for (const auto& gone : monitor.TakeRemoved()) {
      const auto it = seen.find(gone);
      if (it == seen.end()) continue;
      const std::string now = monitor.DeviceBehind(gone);
      if (now.empty() || now == "-" || now != it->second) seen.erase(it);
    }
    if (look) {
      for (const auto& port : ChoosePorts(DetectPorts(*source, kLookAgainOnCommandLine), "", true).Ports) {
        if (!seen.try_emplace(port.Port, monitor.DeviceBehind(port.Port)).second) continue;
        const Snapshot now = LoaderForAppearance(o.Loader, port.Port, loader, reporter);
        if (!now) {
          reporter.Emit(RefusedEvent(port.Port, kExitUsage));
          reporter.Note(port.Port + ": not loaded, status " + std::to_string(kExitUsage));
          failed += 1;
          status = WorseStatus(status, kExitUsage);
          continue;
        }
        LoadJob job{port, now->Path(), now, o.LogPackets, trace, ReturnWaitMs(o)};
        job.SayVerdict = true;
        loads.push_back(
            std::make_unique<RunningLoad>(std::move(job), reporter, stops, services, [&monitor] { monitor.Wake(); }));
        loads.back()->Start();
      }
    }
    const auto waited = monitor.WaitForPort(std::nullopt, stops);
    if (waited == PortMonitor::Wait::Stopped) break;
    if (waited == PortMonitor::Wait::Failed) {
      reporter.Note("lost the device events; the watch ends");
      status = WorseStatus(status, kExitPort);
      break;
    }
    look = waited == PortMonitor::Wait::Changed;
    if (waited == PortMonitor::Wait::Woken) reap(false);
  }
  reap(true);  // the stop has reached every load in flight
  reporter.Note("watch ended: " + std::to_string(finished + failed) + " loads, " + std::to_string(finished) +
                " finished, " + std::to_string(failed) + " failed");
  reporter.Emit(SummaryEvent(finished, failed, status));
  return status;
}

}  // namespace vintrel::cli
