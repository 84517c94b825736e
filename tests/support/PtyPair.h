#pragma once

#include <string>

namespace vintrel::test {

// A fresh pseudo-terminal with its settings untouched: the master stays here, the slave path
// is for the code under test. Both ends close with the object (the master on HangUp already).
class PtyPair {
 public:
  PtyPair();  // throws std::system_error
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  [[nodiscard]] int Master() const { return master_; }
  [[nodiscard]] const std::string& SlavePath() const { return slavePath_; }
  // The far end goes away, as an unplugged modem does.
  void HangUp();

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace vintrel::test
