#include "LoadThread.h"

#include <exception>
#include <utility>

#include "engine/LoadCommand.h"
#include "link/Controls.h"

namespace vintrel {
namespace {

// Thrown through the command when the window goes away during a load: the command's own
// objects close the file and the port on the way out.
struct LoadStopped {};

WindowStep Step(WindowStep::Kind what, std::string_view text = {}, int value = 0) {
  WindowStep step;
  step.What = what;
  step.Text = std::string(text);
  step.Value = value;
  return step;
}

}  // namespace

// The window as the command sees it on the worker: reads come from the snapshot, changes go
// into the queue as steps.
class LoadThread::Worker final : public Controls {
 public:
  Worker(LoadThread& owner, ControlsSnapshot snapshot, std::stop_token stop)
      : owner_(owner), window_(std::move(snapshot)), stop_(std::move(stop)) {}

  void AppendLog(std::string_view entry) override { Push(Step(WindowStep::Kind::Log, entry)); }
  void ClearPortList() override {
    window_.Ports.clear();
    window_.SelectedPort = -1;
    Push(Step(WindowStep::Kind::ClearPorts));
  }
  void AddPort(std::string_view entry) override {
    window_.Ports.emplace_back(entry);
    Push(Step(WindowStep::Kind::AddPort, entry));
  }
  int PortCount() const override { return static_cast<int>(window_.Ports.size()); }
  std::string PortAt(int index) const override {
    return index >= 0 && index < PortCount() ? window_.Ports[static_cast<std::size_t>(index)] : std::string();
  }
  int SelectedPort() const override { return window_.SelectedPort; }
  void SelectPort(int index) override {
    window_.SelectedPort = index >= 0 && index < PortCount() ? index : -1;
    Push(Step(WindowStep::Kind::SelectPort, {}, window_.SelectedPort));
  }
  std::string LoaderPath() const override { return window_.LoaderPath; }
  bool LogPackets() const override { return window_.LogPackets; }
  void SetProgressPosition(int position) override { Push(Step(WindowStep::Kind::BarPosition, {}, position)); }
  void SetProgressMax(int maximum) override { Push(Step(WindowStep::Kind::BarMax, {}, maximum)); }
  void StepProgress(int amount) override { Push(Step(WindowStep::Kind::BarStep, {}, amount)); }

  void ShowMessage(std::string_view text, std::string_view details) override {
    ThrowIfStopped();
    std::uint64_t ticket = 0;
    {
      const std::lock_guard lock(owner_.mutex_);
      ticket = ++owner_.messagesAsked_;
    }
    WindowStep message = Step(WindowStep::Kind::Message, text);
    message.Details = std::string(details);
    owner_.Push(std::move(message), true);
    if (!owner_.AwaitMessageClosed(ticket, stop_)) throw LoadStopped{};
  }

 private:
  void ThrowIfStopped() const {
    if (stop_.stop_requested()) throw LoadStopped{};
  }
  void Push(WindowStep step) {
    ThrowIfStopped();
    owner_.Push(std::move(step), false);
  }

  LoadThread& owner_;
  ControlsSnapshot window_;
  std::stop_token stop_;
};

LoadThread::LoadThread(ControlsSnapshot snapshot, std::unique_ptr<SerialPort> port, std::unique_ptr<Clock> clock,
                       std::function<void()> wake)
    : wake_(std::move(wake)),
      thread_([this](std::stop_token stop, ControlsSnapshot s, std::unique_ptr<SerialPort> p,
                     std::unique_ptr<Clock> c) { Run(std::move(stop), std::move(s), std::move(p), std::move(c)); },
              std::move(snapshot), std::move(port), std::move(clock)) {}

LoadThread::~LoadThread() {
  thread_.request_stop();  // also wakes a worker that waits for a message box
  Join();
}

void LoadThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void LoadThread::Run(std::stop_token stop, ControlsSnapshot snapshot, std::unique_ptr<SerialPort> port,
                     std::unique_ptr<Clock> clock) {
  WindowStep end = Step(WindowStep::Kind::End);
  try {
    Worker window(*this, std::move(snapshot), stop);
    LoadCommand(window, *port, *clock, stop);  // a stop also ends the wait for a reply
  } catch (const LoadStopped&) {
    return;  // nobody is left to tell
  } catch (const std::exception& error) {
    end.Failed = true;
    end.Text = error.what();
  } catch (...) {
    end.Failed = true;
    end.Text = "Непредвиденная ошибка";
  }
  // The command has closed the file and the port; the objects go with the thread that used them.
  port.reset();
  clock.reset();
  Push(std::move(end), true);
}

void LoadThread::Push(WindowStep step, bool urgent) {
  bool tell = false;
  {
    const std::lock_guard lock(mutex_);
    // Steps of the bar in one direction add up: one step of n moves the bar as n steps of
    // one do, and a packet's step need not cost the window a queue entry of its own.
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

bool LoadThread::AwaitMessageClosed(std::uint64_t ticket, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return messageClosed_.wait(lock, stop, [&] { return messagesClosed_ >= ticket; });
}

void LoadThread::TakeSteps(std::vector<WindowStep>& into) {
  // The two vectors trade places and keep their room, so a long load settles on two buffers.
  into.clear();
  const std::lock_guard lock(mutex_);
  into.swap(steps_);
  told_ = false;
  urgent_ = false;
}

std::vector<WindowStep> LoadThread::TakeSteps() {
  std::vector<WindowStep> taken;
  TakeSteps(taken);
  return taken;
}

bool LoadThread::Urgent() const {
  const std::lock_guard lock(mutex_);
  return urgent_;
}

bool LoadThread::Pending() const {
  const std::lock_guard lock(mutex_);
  return !steps_.empty();
}

void LoadThread::MessageClosed() {
  {
    const std::lock_guard lock(mutex_);
    ++messagesClosed_;
  }
  messageClosed_.notify_all();
}

}  // namespace vintrel
