#pragma once

#include <optional>
#include <string>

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
  // Of the acknowledged, those whose answer came after their window had run out.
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
  // The port that could not be used, when one failed; its box was shown unless a stop came first.
  std::optional<FailedPort> PortFailed;
  PacketTally Packets;

  // Packets went out and not one of them was answered: a port with nothing behind it, or a
  // modem that is not in its boot mode, looks exactly so. A departure is no answer either.
  [[nodiscard]] bool ModemNeverAnswered() const {
    return Packets.Sent > 0 && Packets.Acknowledged == 0 && Packets.Rejected == 0;
  }
};

// What a load session reports, in order, on the thread that runs it: the command's events,
// the question of the port failure's box, and the end.
class LoadObserver : public LoadEvents {
 public:
  // Right after PortFailed: how the front end shows the failure. Showing: a modal box is up, and
  // the session waits until it is told MessageClosed(), or until it is stopped. Closed: the
  // front end has shown it where nobody needs to press OK (a console); the load goes on at once.
  // Not asked when a stop came first: nobody is left to read a box.
  enum class Box { Showing, Closed };
  [[nodiscard]] virtual Box ShowPortFailure(const FailedPort& failure) = 0;
  // The last call of a load session, whatever ended it. The command itself never calls it.
  virtual void Ended(const LoadEnd& end) = 0;
};

}  // namespace vintrel
