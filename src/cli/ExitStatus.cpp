#include "cli/ExitStatus.h"

namespace vintrel::cli {
namespace {

int Rank(int status) {
  switch (status) {
    case kExitFinished: return 0;
    case kExitUsage: return 1;
    case kExitPort: return 2;
    case kExitRejected: return 3;
    case kExitLinkLost: return 4;
    case kExitInternal: return 5;
    default: return status > 128 ? 6 : 5;  // a signal's status, or one this program never gives
  }
}

}  // namespace

int ExitStatusOf(LoadOutcome outcome) {
  switch (outcome) {
    case LoadOutcome::Finished: return kExitFinished;
    case LoadOutcome::NotALoader: return kExitUsage;
    case LoadOutcome::NoPorts:
    case LoadOutcome::PortFailed: return kExitPort;
    case LoadOutcome::Rejected: return kExitRejected;
    case LoadOutcome::LinkLost: return kExitLinkLost;
    case LoadOutcome::Stopped: return kExitInterrupted;
  }
  return kExitInternal;
}

std::string_view OutcomeName(LoadOutcome outcome) {
  switch (outcome) {
    case LoadOutcome::Finished: return "finished";
    case LoadOutcome::NotALoader: return "not_a_loader";
    case LoadOutcome::NoPorts: return "no_ports";
    case LoadOutcome::PortFailed: return "port_failed";
    case LoadOutcome::Rejected: return "rejected";
    case LoadOutcome::LinkLost: return "link_lost";
    case LoadOutcome::Stopped: return "stopped";
  }
  return "unknown";
}

int WorseStatus(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

}  // namespace vintrel::cli
