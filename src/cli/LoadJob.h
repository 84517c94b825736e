#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "detect/DetectedPort.h"

namespace vintrel {
class Clock;
class DeviceArrivals;
class FileSnapshot;
class SerialPort;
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

// What a load takes from the machine, as the window takes it: made as the load starts.
struct LoadServices {
  std::function<std::unique_ptr<SerialPort>()> MakeSerialPort;
  std::function<std::unique_ptr<Clock>()> MakeClock;
  // What tells of the devices at the modem's place on the bus, for the watch of its return;
  // none: the return cannot be watched.
  std::function<std::unique_ptr<DeviceArrivals>()> MakeDeviceArrivals;
};

// How a load's session ended, for its runner: whether the load finished (its return is worth
// watching for) and when.
using LoadEndedHook = std::function<void(bool finished, std::chrono::steady_clock::time_point at)>;

// One modem's load session with its reports on the console: the log to the reporter, the
// packets to the live line, the JSON events and the trace, a box written out and closed at once;
// the verdict of its end. Made, started and joined by its runner's thread.
class ConsoleLoadControl {
 public:
  virtual ~ConsoleLoadControl() = default;
  // Never throws: a load that cannot start is reported as its end.
  virtual void Start(const LoadServices& services) = 0;
  // Waits for the session's thread; the load has ended then.
  virtual void Join() = 0;
  // The load's own status, once it has ended.
  [[nodiscard]] virtual int Status() const = 0;
};

// `ended` is called once, after the end's reports: on the session's thread, which it must not
// hold, or in Start when the load could not start.
[[nodiscard]] std::unique_ptr<ConsoleLoadControl> MakeConsoleLoad(LoadJob job, Reporter& reporter,
                                                                  const StopSignals& stops, LoadEndedHook ended);

}  // namespace vintrel::cli
