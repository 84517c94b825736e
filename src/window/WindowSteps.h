#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "session/LoadSession.h"

namespace vintrel {

// One thing a load asks of a window, kept in the order it was asked.
struct WindowStep {
  enum class Kind { Log, BarPosition, BarMax, BarStep, Message, End };
  Kind What = Kind::Log;
  std::string Text;     // Log: the entry. Message: its text.
  std::string Details;  // Message: what sits behind its details button
  int Value = 0;        // BarPosition, BarMax, BarStep
  LoadEnd End;          // End
};

// Carries a load's reports to a window's thread: every report becomes a step in one queue,
// so the window shows them in order and on its own schedule, and the transfer never waits for
// the screen. `wake` is called on the load's thread when the queue holds something the window
// has not been told of yet, and at once for a box or the end. Steps of the bar in one
// direction are merged, so a packet need not cost the window a queue entry of its own.
class WindowSteps final : public LoadObserver {
 public:
  explicit WindowSteps(std::function<void()> wake);

  // The steps asked for since the last call, oldest first. The vector's room is reused.
  void Take(std::vector<WindowStep>& into);
  // Whether a box or the end is among the steps not yet taken.
  [[nodiscard]] bool Urgent() const;
  // Whether any step waits to be taken.
  [[nodiscard]] bool Pending() const;

  void Log(std::string_view entry) override;
  void ProgressPosition(int position) override;
  void ProgressMax(int maximum) override;
  void ProgressStep(int amount) override;
  Box Message(std::string_view text, std::string_view details) override;
  void Ended(const LoadEnd& end) override;

 private:
  void Push(WindowStep step, bool urgent);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::vector<WindowStep> steps_;
  bool told_ = false;    // the window has been woken for the steps that wait
  bool urgent_ = false;  // a Message or End step waits
};

}  // namespace vintrel
