#pragma once

#include <string>
#include <string_view>

#include "engine/LoadCommand.h"
#include "engine/LoadEvents.h"

namespace vintrel {

// How the modem took the packets of one load.
struct PacketTally {
  int Sent = 0;               // written to the port and judged
  int Acknowledged = 0;       // answered with the acknowledgement
  int AcceptedBySilence = 0;  // never answered; taken as accepted all the same
  int Rejected = 0;           // answered with anything else, in time or late
  // The device left the bus after the load's last packet, its answer unread: the boot ROM
  // starting the loader, when it answered before; else nothing says a modem was there.
  int Departed = 0;
  // Of the acknowledged, those whose answer came after their wait had run out.
  int AcknowledgedLate = 0;
};

// The last report of a load: the loader file and then the port are closed by now.
struct LoadEnd {
  enum class Error {
    None,
    LoaderFile,  // the loader file failed to read: the error box's case
    Unexpected,  // anything else that escaped the command
  };
  LoadOutcome Outcome = LoadOutcome::Finished;  // meaningful when Failure is None
  Error Failure = Error::None;
  std::string ErrorBoxText;  // the error box's text, full stop added; empty without a failure
  std::string Message;       // the last message box shown, if any (a port that failed)
  PacketTally Packets;

  // Packets went out and not one of them was answered: a port with nothing behind it, or a
  // modem that is not in its boot mode, looks exactly so. A departure is no answer either.
  [[nodiscard]] bool ModemNeverAnswered() const {
    return Packets.Sent > 0 && Packets.Acknowledged == 0 && Packets.Rejected == 0;
  }
};

// What a load reports, in order, on the thread that runs it. The packet and block events of
// LoadEvents come in between, in their place among the log entries.
class LoadObserver : public LoadEvents {
 public:
  // One log entry (CR LF inside splits it into lines; an empty entry is an empty line).
  virtual void Log(std::string_view entry) = 0;
  // The progress bar of the current block: a maximum of 0 is an empty bar.
  virtual void ProgressPosition(int position) = 0;
  virtual void ProgressMax(int maximum) = 0;
  virtual void ProgressStep(int amount) = 0;
  // A modal box with one OK button (caption "Vintrel", no icon); details, when given, are kept
  // out of the message and shown on request. Showing: the box is up, and a load session waits
  // until it is told MessageClosed(), or until it is stopped. Closed: the front end has shown it
  // and nobody needs to press OK (a console); the load goes on at once.
  enum class Box { Showing, Closed };
  [[nodiscard]] virtual Box Message(std::string_view text, std::string_view details) = 0;
  // The last call of a load session, whatever ended it. The command itself never calls it.
  virtual void Ended(const LoadEnd& end) = 0;
};

}  // namespace vintrel
