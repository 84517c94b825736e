// vintrel-cli: the window's engine for scripts, repair benches and several modems at once.
// See vintrel-cli(1).
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SystemServices.h"
#include "cli/ExitStatus.h"
#include "cli/JsonWriter.h"
#include "cli/LoadJob.h"
#include "cli/OutputQueue.h"
#include "cli/PortChoice.h"
#include "cli/RunningLoad.h"
#include "cli/Reporter.h"
#include "cli/WireTrace.h"
#include "engine/IoError.h"
#include "engine/LoaderFile.h"
#include "engine/LoaderImage.h"
#include "engine/TextLines.h"
#include "detect/DeviceDetection.h"
#include "linux/FileIdentity.h"
#include "linux/FileSnapshot.h"
#include "linux/StopSignals.h"
#include "linux/UdevMonitor.h"
#include "session/ErrorBoxText.h"

namespace vintrel::cli {
namespace {

struct LoadOptions {
  std::string Loader;
  std::string Port;
  bool LogPackets = false;
  bool All = false;
  bool Json = false;
  std::optional<double> WaitSeconds;  // 0: no limit
  std::string TracePath;
  double ReturnWaitSeconds = 10;  // 0: do not watch for the modem's return
  bool Watch = false;
};

// Before the output queues exist (option errors): nothing runs that a write could hold.
void Say(const std::string& line) { std::fprintf(stderr, "vintrel-cli: %s\n", line.c_str()); }

using Snapshot = std::shared_ptr<const FileSnapshot>;

// What the window finds out only with the port open, a loader that cannot be loaded whole
// is refused before any port is touched: a bench must not take an empty or cut loader for a
// finished load, nor leave a modem half loaded. Empty when every block can be read.
std::string UnusableTable(const BlockTable& table, const std::string& path) {
  const std::string name = FileNameOf(path);
  if (table.Count == 0) return name + ": its block table lists no block; there is nothing to load";
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return name + ": " + error.message();
  for (int k = 0; k < table.Count; ++k) {
    const LoaderBlock& block = table.Blocks[static_cast<std::size_t>(k)];
    const std::uint64_t end = std::uint64_t{block.Offset} + block.Size;
    if (end <= size) continue;
    char figures[160];
    std::snprintf(figures, sizeof figures, "block %d (offset 0x%X, %u bytes) runs past the end of the file (%ju bytes)",
                  k, block.Offset, block.Size, size);
    return name + ": " + figures + "; the file is cut short or its table is wrong";
  }
  return {};
}

// The listing step of "2. Load" on its own, before any port is looked for: a bad loader file
// is reported at once, not after a modem has been waited for. The listing is shown only when
// the file is refused; the load lists it again, as the window does.
int CheckLoader(const std::string& path, Reporter& reporter) {
  if (path.empty()) {
    reporter.Note("no loader file given");
    return kExitUsage;
  }
  if (!LoaderFileExists(path)) {
    reporter.Note(path + ": no such file (or it is a folder)");
    return kExitUsage;
  }
  std::vector<std::string> listing;
  const auto keep = [&listing](std::string_view entry) { listing.emplace_back(entry); };
  const auto show = [&] {
    for (const auto& line : listing) reporter.Log(-1, line);
  };
  try {
    if (const auto table = ReadLoaderImage(path, keep)) {
      const std::string unusable = UnusableTable(*table, path);
      if (unusable.empty()) return kExitFinished;
      show();
      reporter.Note(unusable);
      return kExitUsage;
    }
    show();
  } catch (const IoError& e) {
    show();
    reporter.Note(ErrorBoxText(e.what()));
  }
  return kExitUsage;
}

// The loader as it is now, checked, in a private copy that the loads read: a file rewritten
// or replaced later can never be sent half old and half new. Null when it is refused (said).
Snapshot TakeLoader(const std::string& path, Reporter& reporter, int& status) {
  status = kExitUsage;
  if (path.empty() || !LoaderFileExists(path)) {
    status = CheckLoader(path, reporter);
    return nullptr;
  }
  auto snapshot = std::make_shared<const FileSnapshot>(path);
  if (!snapshot->Ok()) {
    // The file's own fault (unreadable, not a regular file) in the window's words.
    status = CheckLoader(path, reporter);
    if (status == kExitFinished) {
      reporter.Note(snapshot->Error());
      status = kExitInternal;
    }
    return nullptr;
  }
  status = CheckLoader(snapshot->Path(), reporter);
  if (status != kExitFinished) return nullptr;
  return snapshot;
}

int RunList(bool json) {
  const auto source = MakeSystemDeviceSource();
  const Detection listing = DetectPorts(*source);
  if (json) {
    std::fputs(PortListJson(listing).c_str(), stdout);
    return kExitFinished;
  }
  for (const auto& entry : listing.Log) {
    for (const std::string_view line : SplitLines(entry))
      std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  }
  if (listing.Preselected >= 0) {
    std::printf("Preselected: %s\n", EntryText(listing.Ports[static_cast<std::size_t>(listing.Preselected)]).c_str());
  } else {
    std::printf("Preselected: none\n");
  }
  return kExitFinished;
}

// The longest --wait: its milliseconds must fit the 32-bit timer, whole seconds for a round
// figure in the help.
constexpr std::uint32_t kMaxWaitWholeSeconds = std::numeric_limits<std::uint32_t>::max() / 1000;
constexpr double kMaxWaitSeconds = kMaxWaitWholeSeconds;

PortChoice Choose(DeviceSource& source, const LoadOptions& o) {
  return ChoosePorts(DetectPorts(source), o.Port, o.All);
}

std::uint32_t ReturnWaitMs(const LoadOptions& o) {
  return static_cast<std::uint32_t>(std::llround(o.ReturnWaitSeconds * 1000.0));
}

// --watch, before each appearance: the loader on disk is read again. The same bytes go on
// being loaded from the copy in hand; a new loader that checks out is loaded from then on (a
// note says so); one that does not (cut off while being copied, not a loader) is not loaded
// into this modem. Null when the appearance is refused (said).
Snapshot LoaderForAppearance(const std::string& path, const std::string& port, Snapshot& current, Reporter& reporter) {
  const auto fresh = std::make_shared<const FileSnapshot>(path);
  if (fresh->Ok() && fresh->SameBytes(*current)) return current;
  int status = kExitFinished;
  Snapshot changed = TakeLoader(path, reporter, status);
  if (!changed) {
    reporter.Note(FileNameOf(path) + " changed on disk and is no longer a loader that can be loaded; " + port +
                  " is not loaded (put a good loader in place, then plug the modem in again)");
    return nullptr;
  }
  reporter.Note(FileNameOf(path) + " changed on disk: loading the new file from now on, from " + port + " on");
  current = changed;
  return current;
}

// The machine's port and clock for every load, as the window takes them; a write or drain that
// waits for a stalled modem ends at a stop signal, not its deadline.
LoadServices SystemLoadServices(const StopSignals& stops) {
  return {[&stops] { return MakeSystemSerialPort(stops); }, [] { return MakeSystemClock(); }};
}

// --watch: stays and loads every modem in boot mode that appears, each appearance once (a port
// is loaded again only after it went away and came back), several at once. A stop signal stops
// the loads in flight; then a summary, and 0 when every load finished, else the worst status.
int RunWatch(const LoadOptions& o, Snapshot loader, const StopSignals& stops, TraceFile* trace, Reporter& reporter) {
  UdevMonitor monitor;
  if (!monitor.Ok()) {
    reporter.Note(monitor.Error());
    return kExitPort;
  }
  const int endedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (endedFd < 0) {
    reporter.Note(std::string("cannot follow the loads: eventfd: ") + std::strerror(errno));
    return kExitInternal;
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
      for (const auto& port : ChoosePorts(DetectPorts(*source), "", true).Ports) {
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
            std::make_unique<RunningLoad>(std::move(job), reporter, stops, SystemLoadServices(stops), endedFd));
        loads.back()->Start();
      }
    }
    const auto waited = monitor.WaitForPort(std::nullopt, stops.StopFd(), endedFd);
    if (waited == UdevMonitor::Wait::Stopped) break;
    if (waited == UdevMonitor::Wait::Failed) {
      reporter.Note("lost the device events; the watch ends");
      status = WorseStatus(status, kExitPort);
      break;
    }
    look = waited == UdevMonitor::Wait::Changed;
    if (waited == UdevMonitor::Wait::Woken) {
      std::uint64_t count = 0;
      (void)read(endedFd, &count, sizeof count);
      reap(false);
    }
  }
  reap(true);  // the stop has reached every load in flight
  close(endedFd);
  reporter.Note("watch ended: " + std::to_string(finished + failed) + " loads, " + std::to_string(finished) +
                " finished, " + std::to_string(failed) + " failed");
  reporter.Emit(SummaryEvent(finished, failed, status));
  return status;
}

// Output that would land in the loader file: refused before anything is written anywhere.
// Status 0 when there is none.
int RefuseOutputIntoLoader(const LoadOptions& o, Reporter& reporter) {
  const auto loader = IdentityOf(o.Loader);
  if (!loader) return kExitFinished;
  const std::string name = FileNameOf(o.Loader);
  if (RegularFileIdentityOf(STDERR_FILENO) == loader) {
    // The message cannot go where messages go.
    if (RegularFileIdentityOf(STDOUT_FILENO) != loader) {
      std::string line = "vintrel-cli: standard error is the loader file " + name +
                         " itself; nothing is loaded, and nothing written into it\n";
      (void)!write(STDOUT_FILENO, line.data(), line.size());
    }
    return kExitUsage;
  }
  if (RegularFileIdentityOf(STDOUT_FILENO) == loader) {
    reporter.Note("standard output is the loader file " + name +
                  " itself; nothing is loaded, and nothing written into it");
    return kExitUsage;
  }
  return kExitFinished;
}

int RunLoad(const LoadOptions& o, Reporter& reporter) {
  if (const int status = RefuseOutputIntoLoader(o, reporter); status != kExitFinished) return status;
  int status = kExitFinished;
  const Snapshot loader = TakeLoader(o.Loader, reporter, status);
  if (!loader) return status;

  std::unique_ptr<TraceFile> trace;
  if (!o.TracePath.empty()) {
    trace = std::make_unique<TraceFile>(o.TracePath, IdentityOf(o.Loader));
    if (trace->Forbidden()) {
      reporter.Note("--trace " + o.TracePath + " is the loader file " + FileNameOf(o.Loader) +
                    " itself (the same file, through a link or by name); nothing is loaded, and nothing written "
                    "into it");
      return kExitUsage;
    }
    if (!trace->Ok()) {
      reporter.Note(trace->Error());
      return kExitUsage;
    }
  }

  // Before any load thread: from here on Ctrl+C asks the loads to stop instead of killing them.
  StopSignals stops;
  if (o.Watch) return RunWatch(o, loader, stops, trace.get(), reporter);
  const auto source = MakeSystemDeviceSource();
  PortChoice choice;
  if (!o.WaitSeconds) {
    choice = Choose(*source, o);
  } else {
    // Listening starts before the first look, so that a modem plugged in between is not missed.
    UdevMonitor monitor;
    if (!monitor.Ok()) {
      reporter.Note(monitor.Error());
      return kExitPort;
    }
    std::optional<std::uint32_t> limit;
    if (*o.WaitSeconds > 0) limit = static_cast<std::uint32_t>(std::llround(*o.WaitSeconds * 1000.0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit.value_or(0));
    bool told = false;
    for (;;) {
      choice = Choose(*source, o);
      if (!choice.Ports.empty()) break;
      if (!told) {
        char within[48] = "";
        if (limit) std::snprintf(within, sizeof within, " for up to %g s", *o.WaitSeconds);
        reporter.Note("waiting for " + (o.Port.empty() ? std::string("a modem in boot mode") : o.Port) + within +
                      " (plug it in with its boot contact shorted; Ctrl+C gives up)");
        reporter.Emit(WaitingEvent());
        told = true;
      }
      std::optional<std::uint32_t> left;
      if (limit) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        left = static_cast<std::uint32_t>(ms > 0 ? ms : 0);
      }
      const auto waited = monitor.WaitForPort(left, stops.StopFd());
      if (waited == UdevMonitor::Wait::Stopped) return 128 + stops.Signal();
      if (waited == UdevMonitor::Wait::Failed) {
        reporter.Note("lost the device events while waiting");
        return kExitPort;
      }
      if (waited == UdevMonitor::Wait::TimedOut) {
        choice = Choose(*source, o);
        if (!choice.Ports.empty()) break;
        reporter.Note("gave up waiting: " + choice.Why);
        return kExitPort;
      }
    }
  }
  if (choice.Ports.empty()) {
    reporter.Note(choice.Why);
    return kExitPort;
  }
  const std::vector<DetectedPort>& ports = choice.Ports;
  if (ports.size() > 1) reporter.PrefixLines();

  std::vector<LoadJob> jobs;
  jobs.reserve(ports.size());
  for (const auto& port : ports) {
    jobs.push_back({port, loader->Path(), loader, o.LogPackets, trace.get(), ReturnWaitMs(o)});
  }
  int worst = kExitFinished;
  for (const int s : RunLoadJobs(jobs, reporter, stops, SystemLoadServices(stops))) worst = WorseStatus(worst, s);
  return worst;
}

// How long output still queued at the end may take to reach its reader: a reader that has
// stopped must not keep the program from ending with its status. Shorter after a stop signal,
// which the user expects to end the program at once.
constexpr auto kOutputDrainBound = std::chrono::seconds(2);
constexpr auto kOutputDrainBoundAfterStop = std::chrono::milliseconds(300);

// `load` with its output on queues of their own; the program's status. A writer that never
// comes back from its write is left behind: the process ends without waiting for it.
int RunLoadCommand(const LoadOptions& o) {
  // Made by new and given up on purpose when a writer is stuck: the thread still uses them.
  auto err = std::make_unique<OutputQueue>(STDERR_FILENO);
  auto out = std::make_unique<OutputQueue>(STDOUT_FILENO);
  ProgressStyle style = ProgressStyle::Plain;
  int columns = 0;
  if (o.Json) {
    style = ProgressStyle::Json;
  } else if (!o.Watch && isatty(STDERR_FILENO) == 1) {  // a watch's modems come and go: plain lines
    style = ProgressStyle::Live;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) columns = size.ws_col;
  }
  int status = kExitInternal;
  {
    Reporter reporter(style, false, columns, *err, *out);
    try {
      status = RunLoad(o, reporter);
    } catch (const std::exception& e) {
      reporter.Note(e.what());
      status = kExitInternal;
    }
    reporter.TellDropped();
  }
  const auto deadline =
      std::chrono::steady_clock::now() +
      (status > 128 ? std::chrono::duration_cast<std::chrono::milliseconds>(kOutputDrainBoundAfterStop)
                    : std::chrono::milliseconds(kOutputDrainBound));
  const bool errDone = err->Drain(deadline);
  const bool outDone = out->Drain(deadline);
  if (!errDone || !outDone) {
    // Everything of the load is closed by now (port, trace, loader copy); only the writers are
    // left, blocked in a write that may never return. End here with the true status; running
    // the exit handlers would not make that write return either.
    err.release()->Abandon();
    out.release()->Abandon();
    std::_Exit(status);
  }
  return status;
}

// A number of seconds: finite, 0 or more ("nan" would pass a range check and be taken as 0).
CLI::Validator Seconds(const std::string& option) {
  return CLI::Validator(
      [option](std::string& value) -> std::string {
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || end == nullptr || *end != '\0' || !std::isfinite(seconds) || !(seconds >= 0)) {
          return option + " takes a number of seconds (0 or more), not \"" + value + "\"";
        }
        return {};
      },
      "SECONDS");
}

int Run(int argc, char** argv) {
  // A reader that goes away (`| head`, a closed terminal) must not kill a load half done: a
  // failed write of a line is lost, the load goes on and its status stays its own.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{
      "Loads a loader image (usbloader) into USB modems whose boot ROM waits in boot mode (USB 12D1:1443),\n"
      "with the same engine and the same log as the Vintrel window.",
      "vintrel-cli"};
  app.set_version_flag("--version", "vintrel-cli " VINTREL_VERSION);
  app.require_subcommand(1, 1);
  app.footer(
      "Without --port only ports in boot mode (USB 12D1:1443) are loaded; a modem in normal mode is loaded only "
      "when named with --port.\n"
      "Exit status: 0 every load ended with \"Загрузка окончена.\" and the modem answered; 1 a fault of the "
      "program; 2 usage or loader file error (also an output file that is the loader itself); 3 no port (none in "
      "boot mode without --port), or it cannot be opened or configured; 4 the modem rejected a packet; 5 the link "
      "was lost; 6 the modem never answered (nothing in boot mode behind the port); 7 the modem answered, then went "
      "silent mid-load; 129 stopped by SIGHUP; 130 stopped by Ctrl+C; 143 stopped by SIGTERM (also during the "
      "watch for the modem's return). With several modems, the worst of them (from worst: stopped, 1, 5, 7, 4, 6, "
      "3, 2). See vintrel-cli(1).");

  bool listJson = false;
  auto* list = app.add_subcommand("list",
                                  "List the serial ports as \"1. Detect\" does, with their hardware ids, "
                                  "boot mode and the entry the window would preselect.");
  list->add_flag("--json", listJson, "Print one JSON object instead of the window's texts.");

  LoadOptions o;
  std::string waitSeconds;
  auto* load = app.add_subcommand("load", "Check the loader file and load it into the modem, as \"2. Load\" does.");
  load->add_option("LOADER", o.Loader, "The loader file (usbloader image, *.bin).")->required();
  auto* port = load->add_option("--port", o.Port,
                                "Load into this port (ttyUSB0 or /dev/ttyUSB0), whatever mode its "
                                "device is in; without it, the first port in boot mode.");
  load->add_flag("--log-packets", o.LogPackets, "Log every data packet, as \"Log Packets\" does.");
  auto* wait = load->add_flag("--wait{0}", waitSeconds,
                              "--wait[=SECONDS]: wait for a port in boot mode to appear, then load it; no limit "
                              "without SECONDS.");
  wait->check(Seconds("--wait"));
  // Its milliseconds count down on a 32-bit timer: a longer wait is refused, not wrapped.
  static_assert(kMaxWaitSeconds == 4294967.0, "the help below names the limit");
  wait->check(CLI::Range(0.0, kMaxWaitSeconds).description("0 to 4294967 (49 days)"));
  auto* all =
      load->add_flag("--all", o.All, "Load every port in boot mode at once, each with its own progress and outcome.");
  load->add_option("--return-wait", o.ReturnWaitSeconds,
                   "After a finished load, watch the modem's place on the bus for this many seconds and say what "
                   "came back (the started loader); 0: do not watch.")
      ->default_val(10)
      ->check(Seconds("--return-wait"))
      ->check(CLI::Range(0.0, kMaxWaitSeconds).description("0 to 4294967"));
  load->add_flag("--json", o.Json,
                 "Print one JSON object per event on standard output (log lines stay on standard error).");
  load->add_option("--trace", o.TracePath,
                   "Write every byte written to and read from the port, with its time and "
                   "packet, to this file.");
  all->excludes(port);
  auto* watch = load->add_flag("--watch", o.Watch,
                               "Stay and load every modem in boot mode that appears, each time it appears; Ctrl+C "
                               "ends the watch with a summary.");
  watch->excludes(port)->excludes(all)->excludes(wait);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : kExitUsage;
  }
  // An empty name (a script's unset variable) would otherwise mean "the first port in boot mode".
  if (port->count() > 0 && o.Port.empty()) {
    Say("--port names no port (it was given an empty name); nothing is loaded");
    return kExitUsage;
  }
  try {
    if (list->parsed()) return RunList(listJson);
    if (wait->count() > 0) o.WaitSeconds = std::strtod(waitSeconds.c_str(), nullptr);  // checked above
    return RunLoadCommand(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vintrel-cli: %s\n", e.what());
    return kExitInternal;
  }
}

}  // namespace
}  // namespace vintrel::cli

int main(int argc, char** argv) {
  // Setting up the options can throw too (out of memory): a fault of the program, not an abort.
  try {
    return vintrel::cli::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vintrel-cli: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vintrel-cli: an unknown fault\n");
  }
  return vintrel::cli::kExitInternal;
}
