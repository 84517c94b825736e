#pragma once

#include "engine/PacketRef.h"
#include "engine/SendPacket.h"

namespace vintrel {

// When a modem has gone silent: it answered, then left kRunLimit packets in a row unanswered.
// It still reads, it no longer answers, and the rest would be "accepted" a second each. The
// load's last packet alone may go unanswered without counting: the boot ROM starts the loader
// then. An answer, in time or late, shows the modem is there and slow, and ends the run; one
// that answers every packet a little after its wait never goes silent so.
class SilenceRule {
 public:
  static constexpr int kRunLimit = 3;

  // How the modem took a packet; lastOfLoad: the last block's end packet.
  void PacketDone(const PacketRef& ref, PacketOutcome outcome, bool lastOfLoad);
  // A packet that silence had accepted was answered after all.
  void AnsweredLate();

  [[nodiscard]] bool WentSilent() const { return wentSilent_; }
  // The first packet of the unanswered run, and its length.
  [[nodiscard]] const PacketRef& SilentFrom() const { return silentFrom_; }
  [[nodiscard]] int Run() const { return run_; }

 private:
  bool answered_ = false;
  int run_ = 0;
  PacketRef silentFrom_;
  bool wentSilent_ = false;
};

}  // namespace vintrel
