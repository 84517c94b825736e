#pragma once

#include <stop_token>

namespace vintrel {

class Clock;
class Controls;
class LoadEvents;
class SerialPort;

// How a Load command ended. A loader file that fails to read is not among them: that throws
// IoError, as before.
enum class LoadOutcome {
  Finished,     // every block sent, "Загрузка окончена." logged
  NotALoader,   // no path, no such file, or not a loader: nothing was opened
  NoPorts,      // the port list is empty
  PortFailed,   // the port could not be opened or configured; the user was shown why
  Rejected,     // the modem rejected a packet; its dump is in the log
  LinkLost,     // the port went away or stopped taking bytes
  Stopped,      // a stop was requested; the current packet's wait ended early
};

// "2. Load": lists the loader, opens the selected port and sends every block. Throws IoError
// when the loader file fails; the file and the port are closed on every way out, the file
// first. A stop request ends the wait for the current packet's reply and sends nothing more.
// The result may be ignored: the log tells the user everything.
LoadOutcome LoadCommand(Controls& controls, SerialPort& port, Clock& clock, std::stop_token stop = {},
                        LoadEvents* events = nullptr);

}  // namespace vintrel
