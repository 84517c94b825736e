/*
 * Builds the English text of the end-of-load notes about one modem, and of the notes about outputs
 * that lost lines, from the tallies and loss records passed in. Private helpers name a packet,
 * count lines or events with the right plural, and format a byte size. HowFar joins these to say
 * how far a failed output got. Each public function returns its string and writes nothing itself.
 */
#include "cli/EndNotes.h"

#include <cstdio>

#include "cli/ExitStatus.h"
#include "session/LoadObserver.h"

namespace vintrel::cli {
namespace {

// Gives e.g. "block 2, data packet 5"; a Kind outside the three cases leaves only "block 2, ",
// trailing comma and all.
std::string PacketName(const PacketRef& ref) {
  std::string name = "block " + std::to_string(ref.Block) + ", ";
  switch (ref.Kind) {
    case PacketKind::Header: return name + "header packet";
    case PacketKind::Data: return name + "data packet " + std::to_string(ref.Number);
    case PacketKind::End: return name + "end packet";
  }
  return name;
}

// The unit follows whether the output carries JSON events: 1 on a plain output gives "1 line", 3
// on an events output gives "3 events", and zero takes the plural.
std::string Count(std::uint64_t n, const OutputName& output) {
  const char* unit = output.Events ? " event" : " line";
  return std::to_string(n) + unit + (n == 1 ? "" : "s");
}

std::string Size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  return text;
}

// How far an output got before its write failed: "3 events and part of the next (520 bytes)".
std::string HowFar(const OutputName& output, const OutputLoss& loss) {
  return Count(loss.Written, output) + (loss.EndsCut ? " and part of the next" : "") + " (" + Size(loss.WrittenBytes) +
         ")";
}

}  // namespace

std::string NeverAnsweredNote(std::string_view port, const PacketTally& packets) {
  // A nonzero Departed means the device left the bus after the last packet, so that packet is
  // described apart from the rest.
  const std::string how = packets.Departed > 0
                              ? "each but the last counted as accepted only because its reply wait ran out, "
                                "and the device left the bus after the last one. "
                              : "each counted as accepted only because its reply wait ran out. ";
  return std::string(port) + ": the modem never answered: none of the " + std::to_string(packets.Sent) +
         " packets was acknowledged; " + how +
         "Nothing behind this port speaks the boot protocol (no modem, or a modem that is not in boot "
         "mode), so the loader most likely did not arrive.";
}

std::string WentSilentNote(std::string_view port, const PacketRef& from, const PacketTally& packets, int run) {
  return std::string(port) + ": the modem went silent at " + PacketName(from) + ": it had answered " +
         std::to_string(packets.Acknowledged) + " packets, then left " + std::to_string(run) +
         " in a row unanswered; the load was stopped there, and the loader did not arrive whole.";
}

std::string VerdictNote(std::string_view port, const EndVerdict& verdict) {
  return std::string(port) + ": " + std::string(verdict.Outcome) + ", status " + std::to_string(verdict.Status);
}

std::string DroppedLinesNote(std::uint64_t lines) {
  // Pluralizes by itself rather than through Count, since it has no output to ask, so it always
  // says lines, never events.
  return std::to_string(lines) + (lines == 1 ? " line" : " lines") +
         " of output dropped here: the reader did not keep up (the load went on)";
}

std::string OutputFallingBehindNote(const OutputName& output) {
  return output.Words +
         ": its reader does not keep up; lines that find no room are dropped, counted and marked where they are "
         "missing (the load goes on)";
}

std::string WaitingForReaderNote(const OutputName& output) {
  return output.Words + " is a FIFO that nobody reads yet; the trace waits for its reader, the load does not";
}

std::string OutputFailedNote(const OutputName& output, const OutputLoss& loss) {
  return output.Words + ": cannot write: " + loss.Error + "; it ends after " + HowFar(output, loss) +
         ", and what follows is lost";
}

// Joins up to three losses with "; " in a fixed order: failed write, then dropped, then pending.
// An output with none of them gets an empty string.
std::string OutputIncompleteNote(const OutputName& output, const OutputLoss& loss, int status) {
  std::string what;
  const auto add = [&what](const std::string& part) { what += (what.empty() ? "" : "; ") + part; };
  if (loss.WriteFailed()) {
    add("cannot write: " + loss.Error + " after " + HowFar(output, loss) + ", " + Count(loss.Failed, output) + " (" +
        Size(loss.FailedBytes) + ") lost");
  }
  if (loss.Dropped > 0) add(Count(loss.Dropped, output) + " dropped: the reader did not keep up");
  if (loss.Pending > 0) add(Count(loss.Pending, output) + " still waiting for the reader at the end");
  if (what.empty()) return {};
  // The status is named only when the failed write is what set it; a status set for another reason
  // is left out.
  if (loss.WriteFailed() && status == kExitOutputFailed) what += "; status " + std::to_string(status);
  return output.Words + " is incomplete: " + what;
}

std::string ListNotWrittenNote(std::string_view error) {
  return "cannot write the list to standard output: " + std::string(error) + "; status " +
         std::to_string(kExitOutputFailed);
}

}  // namespace vintrel::cli
