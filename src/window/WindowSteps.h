#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "report/LoggedLoad.h"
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
//
// The bar counts the current block in KiB, one step per data packet, as it always has: its
// maximum is the block's size >> 10, so a block's last packets may find it full already.
class WindowSteps final : public LoadObserver {
 public:
  explicit WindowSteps(std::function<void()> wake);
  WindowSteps(const WindowSteps&) = delete;
  WindowSteps& operator=(const WindowSteps&) = delete;

  // What a load session reports to: the load's log, then these steps.
  [[nodiscard]] LoadObserver& Reports() { return logged_; }

  // The steps asked for since the last call, oldest first. The vector's room is reused.
  void Take(std::vector<WindowStep>& into);
  // Whether a box or the end is among the steps not yet taken.
  [[nodiscard]] bool Urgent() const;
  // Whether any step waits to be taken.
  [[nodiscard]] bool Pending() const;

  // The steps themselves: a log entry, the bar, a box with its details.
  void Log(std::string_view entry);
  void ProgressPosition(int position);
  void ProgressMax(int maximum);
  void ProgressStep(int amount);
  void Message(std::string_view text, std::string_view details);

  void BlockStarting(int index, const LoaderBlock& block, const BlockProgress& progress) override;
  void Progress(const BlockProgress& progress) override;
  [[nodiscard]] Box ShowPortFailure(const FailedPort& failure) override;
  void Ended(const LoadEnd& end) override;

 private:
  void Push(WindowStep step, bool urgent);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::vector<WindowStep> steps_;
  bool told_ = false;             // the window has been woken for the steps that wait
  bool urgent_ = false;           // a Message or End step waits
  std::uint32_t barPackets_ = 0;  // data packets of the current block the bar has stepped
  LoggedLoad logged_{*this, [this](std::string_view entry) { Log(entry); }};
};

}  // namespace vintrel
