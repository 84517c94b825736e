/*
 * Maps how a load ended to the process exit status and to the names used in notes and events, and
 * merges statuses when several apply. Rank orders statuses by severity, so WorseStatus keeps the
 * more serious of two. LoadExitStatus uses it to combine the load's end with the return check and
 * an optional stop signal. VerdictOf builds the EndVerdict from a LoadEnd, letting a loader-file
 * or unexpected failure override the outcome.
 */
#include "cli/ExitStatus.h"

#include "session/LoadSession.h"

namespace vintrel::cli {
namespace {

// A higher rank wins in WorseStatus; statuses without a case of their own are ranked by the
// default.
int Rank(int status) {
  switch (status) {
    case kExitFinished: return 0;
    case kExitOutputFailed: return 1;  // given only in place of 0, but ranked all the same
    case kExitUsage: return 2;
    case kExitPort: return 3;
    case kExitNoAnswer: return 4;
    case kExitBackInBootMode: return 5;
    case kExitRejected: return 6;
    case kExitWentSilent: return 7;
    case kExitLinkLost: return 8;
    case kExitInternal: return 9;
    default: return status > 128 ? 10 : 9;  // a signal's status, or one this program never gives
  }
}

}  // namespace

// NoPorts and PortFailed share kExitPort; a value outside the enum falls through to kExitInternal.
int ExitStatusOf(LoadOutcome outcome) {
  switch (outcome) {
    case LoadOutcome::Finished: return kExitFinished;
    case LoadOutcome::NotALoader: return kExitUsage;
    case LoadOutcome::NoPorts:
    case LoadOutcome::PortFailed: return kExitPort;
    case LoadOutcome::Rejected: return kExitRejected;
    case LoadOutcome::LinkLost: return kExitLinkLost;
    case LoadOutcome::Stopped: return kExitInterrupted;
    case LoadOutcome::WentSilent: return kExitWentSilent;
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
    case LoadOutcome::WentSilent: return "went_silent";
  }
  return "unknown";
}

// Order matters: a loader-file or unexpected error decides first, then WentSilent, then the
// outcome's own status, which a stop signal or a modem that never answered may replace.
EndVerdict VerdictOf(const LoadEnd& end, int stopSignal) {
  switch (end.Failure) {
    case LoadEnd::Error::LoaderFile: return {kExitUsage, "loader_error", "loader_error"};
    case LoadEnd::Error::Unexpected: return {kExitInternal, "internal_error", "internal_error"};
    case LoadEnd::Error::None: break;
  }
  // Ended for the modem's silence, even when a stop signal came too: the silence came first.
  if (end.Outcome == LoadOutcome::WentSilent) return {kExitWentSilent, "went_silent", "went silent"};
  EndVerdict verdict{ExitStatusOf(end.Outcome), OutcomeName(end.Outcome), OutcomeName(end.Outcome)};
  if (end.Outcome == LoadOutcome::Stopped && stopSignal > 0) verdict.Status = StoppedStatus(stopSignal);
  // A Finished load whose modem never answered gets kExitNoAnswer instead of success, and only its
  // words change, not its name.
  if (end.Outcome == LoadOutcome::Finished && end.ModemNeverAnswered()) {
    verdict.Status = kExitNoAnswer;
    verdict.Words = "never answered";
  }
  return verdict;
}

EndVerdict CouldNotStartVerdict() { return {kExitInternal, "internal_error", "internal_error"}; }

int ReturnStatusOf(ReturnVerdict verdict) {
  return verdict == ReturnVerdict::BackInBootMode ? kExitBackInBootMode : kExitFinished;
}

// Example: an end of kExitFinished and a return of kExitBackInBootMode give kExitBackInBootMode
// (rank 5 over 0). The signal's status counts only under GivesTheSignalsStatus, and only when a
// signal was given.
int LoadExitStatus(int endStatus, int returnStatus, int returnStoppedBy, ReturnStop rule) {
  const int status = WorseStatus(endStatus, returnStatus);
  if (rule == ReturnStop::GivesTheSignalsStatus && returnStoppedBy > 0) {
    return WorseStatus(status, StoppedStatus(returnStoppedBy));
  }
  return status;
}

// On equal rank the first argument is kept; two statuses of rank 9, for example, return a.
int WorseStatus(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

}  // namespace vintrel::cli
