#pragma once

#include <stop_token>

namespace vintrel {

class Clock;
class LoadEvents;
class SerialPort;
struct LoadRequest;

// How a Load command ended. A loader file that fails to read is not among them: that throws
// IoError, as before.
enum class LoadOutcome {
  Finished,    // every block sent, every answer owed judged
  NotALoader,  // no path, no such file, or not a loader: nothing was opened
  NoPorts,     // the port list is empty (the request names no port)
  PortFailed,  // the port could not be opened or configured (PortFailed says why)
  Rejected,    // the modem rejected a packet
  LinkLost,    // the port went away or stopped taking bytes
  Stopped,     // a stop was requested; the current packet's wait ended early
  WentSilent,  // the modem stopped answering, and the request's silence policy ended the load
};

// "2. Load": lists the loader, opens the requested port and sends every block, reporting each
// step to `events` (a port failure, too: the front end decides how to show it). Throws IoError
// when the loader file fails; the file and the port are closed on every way out, the file
// first. A stop request ends the wait for the current packet's reply and sends nothing more.
// The result may be ignored: the events tell everything.
LoadOutcome LoadCommand(const LoadRequest& request, SerialPort& port, Clock& clock, LoadEvents& events,
                        std::stop_token stop = {});

}  // namespace vintrel
