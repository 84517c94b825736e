#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "window/WindowView.h"

namespace vintrel::test {

// A window with no toolkit: it keeps what the model shows, answers the chooser from a list, and
// runs an event loop of its own on the test's thread (the "window's thread"), in which the
// timer fires as soon as nothing else is queued.
class FakeWindowView : public WindowView {
 public:
  struct Box {
    std::string Text;
    std::string Details;
  };

  // The pane's lines; an empty pane has none.
  std::vector<std::string> log;
  int logEdits = 0;  // calls that changed the pane
  std::vector<std::string> ports;
  int selected = -1;
  std::string loaderPathShown;
  std::deque<std::optional<std::string>> chooserAnswers;  // cancel when empty
  int chooserRuns = 0;
  bool logPackets = false;
  int barPosition = 0;
  int barMax = 100;
  int barShows = 0;
  bool droppingInput = false;
  std::vector<Box> messages;
  std::vector<std::string> errors;
  int closes = 0;
  int commandsEnded = 0;
  // Run inside a box, while it is up.
  std::function<void()> whileBoxShown;

  void AppendLogLines(std::span<const std::string_view> lines, bool continuing) override {
    // Without `continuing` the pane must be empty: its first line is taken.
    if (!continuing && !log.empty()) log.emplace_back("<pane not empty>");
    for (const std::string_view line : lines) log.emplace_back(line);
    ++logEdits;
  }
  void ClearLog() override {
    log.clear();
    ++logEdits;
  }
  void ShowPorts(std::span<const std::string> entries) override {
    ports.assign(entries.begin(), entries.end());
    selected = -1;
  }
  void SelectPort(int index) override { selected = index >= 0 && index < static_cast<int>(ports.size()) ? index : -1; }
  int SelectedPort() const override { return selected; }
  std::optional<std::string> ChooseLoaderFile() override {
    ++chooserRuns;
    if (chooserAnswers.empty()) return std::nullopt;
    auto answer = chooserAnswers.front();
    chooserAnswers.pop_front();
    return answer;
  }
  void ShowLoaderPath(std::string_view path) override { loaderPathShown = path; }
  bool LogPacketsTicked() const override { return logPackets; }
  void ShowBar(int position, int maximum) override {
    barPosition = position;
    barMax = maximum;
    ++barShows;
  }
  void DropInput(bool drop) override { droppingInput = drop; }
  void ShowMessageBox(std::string_view text, std::string_view details) override {
    messages.push_back({std::string(text), std::string(details)});
    if (whileBoxShown) whileBoxShown();
  }
  void ShowErrorBox(std::string_view text) override {
    errors.emplace_back(text);
    if (whileBoxShown) whileBoxShown();
  }
  void Close() override { ++closes; }
  void CommandEnded() override { ++commandsEnded; }

  void PostToUi(std::function<void()> call) override {
    {
      const std::lock_guard lock(mutex_);
      posted_.push_back(std::move(call));
    }
    posted_cv_.notify_all();
  }
  void StartTimer(std::chrono::milliseconds, std::function<void()> call) override { timer_ = std::move(call); }
  void StopTimer() override { timer_ = nullptr; }
  [[nodiscard]] bool TimerSet() const { return timer_ != nullptr; }

  // The window's event loop until `done`, which is looked at after each call it runs; false
  // when it has not come within `limit`, a bound that only a hung test reaches.
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        if (posted_.empty() && !timer_) {
          if (!posted_cv_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) return done();
        }
        if (!posted_.empty()) {
          call = std::move(posted_.front());
          posted_.pop_front();
        }
      }
      if (!call) std::swap(call, timer_);
      if (call) call();
    }
    return true;
  }

  // Calls left in the queue, and the timer, are dropped, as when a window goes.
  void DropQueued() {
    const std::lock_guard lock(mutex_);
    posted_.clear();
    timer_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
  std::function<void()> timer_;  // the window's thread only
};

}  // namespace vintrel::test
