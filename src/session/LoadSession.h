#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/LoadCommand.h"
#include "engine/LoadEvents.h"
#include "link/Clock.h"
#include "link/SerialPort.h"

namespace vintrel {

// What a front end asks to load, read from its controls when the user asks.
struct LoadRequest {
  // The selected port list entry. None: the list is empty, and the load ends after the
  // loader's listing, as the window's does. "": entries exist but none is selected.
  std::optional<std::string> PortEntry;
  std::string LoaderPath;
  bool LogPackets = false;
};

// How the modem took the packets of one load.
struct PacketTally {
  int Sent = 0;               // written to the port and judged
  int Acknowledged = 0;       // answered with the acknowledgement
  int AcceptedBySilence = 0;  // no answer within the wait; taken as accepted all the same
  int Rejected = 0;           // answered with anything else
  // The device left the bus after the load's last packet, its answer unread: the boot ROM
  // starting the loader, when it answered before; else nothing says a modem was there.
  int Departed = 0;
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

// What a load reports, in order, on the session's own thread. The packet and block events of
// LoadEvents come in between, in their place among the log entries.
class LoadObserver : public LoadEvents {
 public:
  // One log entry (CR LF inside splits it into lines; an empty entry is an empty line).
  virtual void Log(std::string_view entry) = 0;
  // The progress bar of the current block: a maximum of 0 is an empty bar.
  virtual void ProgressPosition(int position) = 0;
  virtual void ProgressMax(int maximum) = 0;
  virtual void ProgressStep(int amount) = 0;
  // A modal box with one OK button. Showing: the box is up, and the load waits until its
  // session is told MessageClosed(), or until it is stopped. Closed: the front end has shown
  // it and nobody needs to press OK (a console); the load goes on at once.
  enum class Box { Showing, Closed };
  [[nodiscard]] virtual Box Message(std::string_view text, std::string_view details) = 0;
  // The last call of a load, whatever ended it.
  virtual void Ended(const LoadEnd& end) = 0;
};

// "2. Load" on a thread of its own, which owns the port, the clock and the loader file. A stop
// ends the wait for the current packet's reply and for a box at once; the command then closes
// the file and the port and logs that it was stopped. Every report goes to the observer, which
// must outlive the session; a front end carries the reports to its own thread.
class LoadSession {
 public:
  LoadSession(LoadRequest request, std::unique_ptr<SerialPort> port, std::unique_ptr<Clock> clock,
              LoadObserver& observer);
  // Stops a load that still runs and waits for its end; the observer still hears of it.
  ~LoadSession();
  LoadSession(const LoadSession&) = delete;
  LoadSession& operator=(const LoadSession&) = delete;

  // Any thread. The load ends at its next wait or between two packets; Ended follows.
  void RequestStop();
  // Any thread: the box of the last Message report was closed, the load goes on.
  void MessageClosed();
  // Waits for the thread; after Ended it is about to finish.
  void Join();

 private:
  class Reports;
  void Run(std::stop_token stop, LoadRequest request, std::unique_ptr<SerialPort> port,
           std::unique_ptr<Clock> clock);
  // Returns when the box of the given ticket was closed or a stop came.
  void AwaitMessageClosed(std::uint64_t ticket);

  LoadObserver& observer_;
  // The box wait listens to its own flag, not to the stop token: a condition_variable_any
  // woken through a stop_callback missed its wake-up on MinGW's threads now and then.
  std::mutex mutex_;
  std::condition_variable messageClosed_;
  std::uint64_t messagesAsked_ = 0;
  std::uint64_t messagesClosed_ = 0;
  bool stopping_ = false;
  std::jthread thread_;  // last: it starts once everything above exists
};

}  // namespace vintrel
