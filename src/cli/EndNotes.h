#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/OutputQueue.h"
#include "engine/PacketRef.h"

namespace vintrel {
struct PacketTally;
}

namespace vintrel::cli {

struct EndVerdict;

// The program's own notes on how one modem's load ended, beside the window's log: what the
// window's "Загрузка окончена." does not say.

// Every packet went out, and the modem answered none of them.
[[nodiscard]] std::string NeverAnsweredNote(std::string_view port, const PacketTally& packets);
// The modem answered, then left `run` packets in a row from `from` on unanswered.
[[nodiscard]] std::string WentSilentNote(std::string_view port, const PacketRef& from, const PacketTally& packets,
                                         int run);
// "ttyUSB0: finished, status 0", for a log in which modems come and go.
[[nodiscard]] std::string VerdictNote(std::string_view port, const EndVerdict& verdict);

// The program's notes on its outputs: where lines are missing and why.

// One output the user asked for, as the notes and the JSON events name it.
struct OutputName {
  std::string_view Key;  // the JSON event's "output": "stdout", "stderr", "trace"
  std::string Words;     // "standard output", "--trace wire.txt"
  std::string Path;      // the trace's file as given; empty for a standard stream
  bool Events = false;   // its lines are JSON events (standard output with --json)
};

// Told in the stream itself where its reader missed lines.
[[nodiscard]] std::string DroppedLinesNote(std::uint64_t lines);
// A trace whose reader does not keep up, once, as it begins to lose lines.
[[nodiscard]] std::string OutputFallingBehindNote(const OutputName& output);
// A trace that is a FIFO nobody reads yet.
[[nodiscard]] std::string WaitingForReaderNote(const OutputName& output);
// The moment a write failed: the system's words, how far the output got, that the rest is lost.
[[nodiscard]] std::string OutputFailedNote(const OutputName& output, const OutputLoss& loss);
// At the end, for an output that is not complete: what was lost and why; names the exit status
// when a failed write gave it.
[[nodiscard]] std::string OutputIncompleteNote(const OutputName& output, const OutputLoss& loss, int status);
// `list`: its output could not be written.
[[nodiscard]] std::string ListNotWrittenNote(std::string_view error);

}  // namespace vintrel::cli
