#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/Clock.h"
#include "link/SerialPort.h"

namespace vintrel {

// What a Load reads of the window, taken on the window's thread when the command starts. The
// worker never touches a widget; the window takes no input while it runs, so none of this can
// change under it.
struct ControlsSnapshot {
  std::vector<std::string> Ports;
  int SelectedPort = -1;
  std::string LoaderPath;
  bool LogPackets = false;
};

// One thing the Load asks of the window, kept in the order it was asked.
struct WindowStep {
  enum class Kind { Log, ClearPorts, AddPort, SelectPort, BarPosition, BarMax, BarStep, Message, End };
  Kind What = Kind::Log;
  std::string Text;     // Log, AddPort: the entry. Message: its text. End: the error, when Failed.
  std::string Details;  // Message: what sits behind its details button
  int Value = 0;        // SelectPort, BarPosition, BarMax, BarStep
  bool Failed = false;  // End: the command stopped on an error that the error box shows
};

// "2. Load" on a thread of its own, which owns the port, the clock and, inside the command, the
// loader file. Everything the command does to the window becomes a step in one queue, so the
// window shows it in order and on its own schedule; the transfer never waits for the screen.
// `wake` is called on the worker whenever the queue holds something the window has not yet
// been told of, and at once for a message box or the end. A message box holds the worker until
// the window reports it closed.
class LoadThread {
 public:
  LoadThread(ControlsSnapshot snapshot, std::unique_ptr<SerialPort> port, std::unique_ptr<Clock> clock,
             std::function<void()> wake);
  // A load still running stops at its next step (closing the file, then the port) and the
  // thread is waited for; a message box it waits for counts as closed.
  ~LoadThread();
  LoadThread(const LoadThread&) = delete;
  LoadThread& operator=(const LoadThread&) = delete;

  // The steps asked for since the last call, oldest first. The second form reuses the room of
  // the vector it is given.
  [[nodiscard]] std::vector<WindowStep> TakeSteps();
  void TakeSteps(std::vector<WindowStep>& into);
  // Whether a message box or the end is among the steps not yet taken.
  [[nodiscard]] bool Urgent() const;
  // Whether any step waits to be taken.
  [[nodiscard]] bool Pending() const;
  // The box of the last Message step was closed: the worker goes on.
  void MessageClosed();
  // Waits for the thread; after the End step it is about to finish.
  void Join();

 private:
  class Worker;
  friend class Worker;

  // Called on the worker thread.
  void Push(WindowStep step, bool urgent);
  // Returns false when the load was stopped while the box was up.
  [[nodiscard]] bool AwaitMessageClosed(std::uint64_t ticket, std::stop_token stop);
  void Run(std::stop_token stop, ControlsSnapshot snapshot, std::unique_ptr<SerialPort> port,
           std::unique_ptr<Clock> clock);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable_any messageClosed_;
  std::vector<WindowStep> steps_;
  bool told_ = false;    // the window has been woken for the steps that wait
  bool urgent_ = false;  // a Message or End step waits
  std::uint64_t messagesAsked_ = 0;
  std::uint64_t messagesClosed_ = 0;
  std::jthread thread_;  // last: it starts once everything above exists
};

}  // namespace vintrel
