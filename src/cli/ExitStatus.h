#pragma once

#include <string_view>

#include "engine/LoadCommand.h"
#include "session/ModemReturn.h"

namespace vintrel {
struct LoadEnd;
}

namespace vintrel::cli {

// The exit status of vintrel-cli. With several modems the worst of their statuses is the
// program's; the order of "worse" is that of WorseStatus below.
inline constexpr int kExitFinished = 0;  // every load ended with "Загрузка окончена." and was answered
inline constexpr int kExitInternal = 1;  // a fault of the program itself
inline constexpr int kExitUsage = 2;     // bad options, or a loader file missing, not a loader or unreadable
inline constexpr int kExitPort = 3;      // no port to load, or it cannot be opened or configured
inline constexpr int kExitRejected = 4;  // the modem rejected a packet
inline constexpr int kExitLinkLost = 5;  // the port went away or stopped taking bytes
inline constexpr int kExitNoAnswer = 6;  // every packet went out, and not one was answered
inline constexpr int kExitWentSilent = 7;      // the modem answered, then stopped answering mid-load
inline constexpr int kExitBackInBootMode = 8;  // the load finished, and the boot ROM came back: no loader runs
// Everything else went well, but an output the user asked for (standard output, standard error,
// --trace) could not be written whole: the system refused a write (a full disk, a file over its
// size limit). A bench's record of the modem is gone; a reader that went away or did not keep up
// is no such loss.
inline constexpr int kExitOutputFailed = 9;
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl+C (128 + the signal for others)

// The status of whatever a stop signal ended: 128 + the signal, as a shell gives it.
[[nodiscard]] constexpr int StoppedStatus(int signal) { return 128 + signal; }

// The status for the way one load ended; Stopped gives kExitInterrupted.
[[nodiscard]] int ExitStatusOf(LoadOutcome outcome);

// A short name for the outcome, as JSON carries it ("finished", "rejected" ...).
[[nodiscard]] std::string_view OutcomeName(LoadOutcome outcome);

// How one load session ended, for the end event, the live line and the exit status.
struct EndVerdict {
  int Status = kExitInternal;
  std::string_view Outcome;  // OutcomeName's, or "loader_error", "internal_error", "went_silent"
  std::string_view Words;    // the live line's last word on it ("finished", "never answered" ...)
};

// stopSignal: the signal that asked the load to stop, 0 when none did. A finished load that
// the modem never answered keeps its outcome's name but gets kExitNoAnswer: the log says
// "Загрузка окончена." as the window's does, and a script must not take it for a success.
// A load that the modem's silence ended (the CLI's own rule; the window takes silence as
// acceptance) is "went silent" with kExitWentSilent.
[[nodiscard]] EndVerdict VerdictOf(const LoadEnd& end, int stopSignal);

// A load that could not even be started (a fault of the program).
[[nodiscard]] EndVerdict CouldNotStartVerdict();

// What a stop signal during the watch for the modem's return does to its load's status. A
// single load or --all ends with the signal's status, as any load a user stopped does; in
// --watch the stop ends the watch, and the load that finished keeps its own.
enum class ReturnStop { GivesTheSignalsStatus, KeepsTheLoadsStatus };

// What the modem's return says of its load: kExitBackInBootMode when the boot ROM came back (the
// loader did not start, however well every packet went), else nothing (kExitFinished).
[[nodiscard]] int ReturnStatusOf(ReturnVerdict verdict);

// A load's exit status once its return was watched: endStatus from its verdict, returnStatus
// from ReturnStatusOf (kExitFinished when not watched), returnStoppedBy the signal that ended the
// watch for its return (0: none).
[[nodiscard]] int LoadExitStatus(int endStatus, int returnStatus, int returnStoppedBy, ReturnStop rule);

// The program's status once its outputs are known: a status that would be 0 becomes
// kExitOutputFailed when an output failed; any other says more and stays.
[[nodiscard]] constexpr int WithOutputs(int status, bool outputFailed) {
  return status == kExitFinished && outputFailed ? kExitOutputFailed : status;
}

// The worse of two statuses: an interruption beats everything, then a fault of the program,
// then lost link, gone silent, rejection, back in boot mode, no answer, port, usage, success. A
// rejection or a lost link hit a modem that was talking and may now hold part of a loader; one
// back in boot mode took every packet and then refused the loader; a modem that never answered
// was most likely never there, which is a port problem found late.
[[nodiscard]] int WorseStatus(int a, int b);

}  // namespace vintrel::cli
