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
#include "session/LoadObserver.h"
#include "engine/LoadRequest.h"
#include "link/Clock.h"
#include "link/SerialPort.h"

namespace vintrel {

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
  void Run(std::stop_token stop, const LoadRequest& request, std::unique_ptr<SerialPort> port,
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
