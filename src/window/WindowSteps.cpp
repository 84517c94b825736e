#include "window/WindowSteps.h"

#include <utility>

#include "report/PortFailureText.h"

namespace vintrel {
namespace {

WindowStep Step(WindowStep::Kind what, std::string_view text = {}, int value = 0) {
  WindowStep step;
  step.What = what;
  step.Text = std::string(text);
  step.Value = value;
  return step;
}

}  // namespace

WindowSteps::WindowSteps(std::function<void()> wake) : wake_(std::move(wake)) {}

void WindowSteps::Log(std::string_view entry) { Push(Step(WindowStep::Kind::Log, entry), false); }
void WindowSteps::ProgressPosition(int position) { Push(Step(WindowStep::Kind::BarPosition, {}, position), false); }
void WindowSteps::ProgressMax(int maximum) { Push(Step(WindowStep::Kind::BarMax, {}, maximum), false); }
void WindowSteps::ProgressStep(int amount) { Push(Step(WindowStep::Kind::BarStep, {}, amount), false); }

void WindowSteps::Message(std::string_view text, std::string_view details) {
  WindowStep step = Step(WindowStep::Kind::Message, text);
  step.Details = std::string(details);
  Push(std::move(step), true);
}

void WindowSteps::BlockStarting(int /*index*/, const LoaderBlock& /*block*/, const BlockProgress& progress) {
  ProgressPosition(0);
  ProgressMax(static_cast<int>(progress.TotalBytes >> 10));
  barPackets_ = progress.Packets;
}

void WindowSteps::Progress(const BlockProgress& progress) {
  // One step for every data packet begun since the last report.
  const auto steps = static_cast<int>(progress.Packets - barPackets_);
  barPackets_ = progress.Packets;
  if (steps != 0) ProgressStep(steps);
}

LoadObserver::Box WindowSteps::ShowPortFailure(const FailedPort& failure) {
  const PortFailureBox box = PortFailureBoxOf(failure, RetryBy::WindowButtons);
  Message(box.Text, box.Details);
  return Box::Showing;  // the window tells the session when the user closed it
}

void WindowSteps::Ended(const LoadEnd& end) {
  WindowStep step = Step(WindowStep::Kind::End);
  step.End = end;
  Push(std::move(step), true);
}

void WindowSteps::Push(WindowStep step, bool urgent) {
  bool tell = false;
  {
    const std::lock_guard lock(mutex_);
    // One step of n moves the bar as n steps of one do.
    if (step.What == WindowStep::Kind::BarStep && !steps_.empty() && steps_.back().What == WindowStep::Kind::BarStep &&
        (steps_.back().Value >= 0) == (step.Value >= 0)) {
      steps_.back().Value += step.Value;
    } else {
      steps_.push_back(std::move(step));
    }
    urgent_ = urgent_ || urgent;
    tell = !told_ || urgent;
    told_ = true;
  }
  if (tell && wake_) wake_();
}

void WindowSteps::Take(std::vector<WindowStep>& into) {
  // The two vectors trade places and keep their room, so a long load settles on two buffers.
  into.clear();
  const std::lock_guard lock(mutex_);
  into.swap(steps_);
  told_ = false;
  urgent_ = false;
}

bool WindowSteps::Urgent() const {
  const std::lock_guard lock(mutex_);
  return urgent_;
}

bool WindowSteps::Pending() const {
  const std::lock_guard lock(mutex_);
  return !steps_.empty();
}

}  // namespace vintrel
