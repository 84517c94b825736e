#pragma once

#include <stop_token>

namespace vintrel {

class Clock;
class LoadObserver;
class SerialPort;
struct LoadRequest;

// How a Load command ended. A loader file that fails to read is not among them: that throws
// IoError, as before.
enum class LoadOutcome {
  Finished,    // every block sent, "Загрузка окончена." logged
  NotALoader,  // no path, no such file, or not a loader: nothing was opened
  NoPorts,     // the port list is empty (the request names no port)
  PortFailed,  // the port could not be opened or configured; the user was shown why
  Rejected,    // the modem rejected a packet; its dump is in the log
  LinkLost,    // the port went away or stopped taking bytes
  Stopped,     // a stop was requested; the current packet's wait ended early
};

// "2. Load": lists the loader, opens the requested port and sends every block, reporting
// everything it shows to the observer (Ended excepted: that is the session's). Throws IoError
// when the loader file fails; the file and the port are closed on every way out, the file
// first. A stop request ends the wait for the current packet's reply and sends nothing more.
// The result may be ignored: the log tells the user everything.
LoadOutcome LoadCommand(const LoadRequest& request, SerialPort& port, Clock& clock, LoadObserver& observer,
                        std::stop_token stop = {});

}  // namespace vintrel
