#pragma once

#include <algorithm>

namespace vintrel {

// The progress bar's value as the commands drive it: the minimum stays 0, a maximum of 0 is an
// empty bar, and positions and steps beyond either end stay at that end. Each window keeps one
// and shows it with its own control.
class ProgressBarState {
 public:
  void SetPosition(int position) { position_ = std::clamp(position, 0, max_); }
  void SetMax(int maximum) {
    max_ = std::max(maximum, 0);
    position_ = std::min(position_, max_);
  }
  void Step(int amount) {
    const long long wanted = static_cast<long long>(position_) + amount;
    position_ = static_cast<int>(std::clamp<long long>(wanted, 0, max_));
  }
  [[nodiscard]] int Position() const { return position_; }
  [[nodiscard]] int Max() const { return max_; }

 private:
  int max_ = 100;
  int position_ = 0;
};

}  // namespace vintrel
