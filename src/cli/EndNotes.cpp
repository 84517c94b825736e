#include "cli/EndNotes.h"

#include "cli/ExitStatus.h"
#include "session/LoadObserver.h"

namespace vintrel::cli {
namespace {

std::string PacketName(const PacketRef& ref) {
  std::string name = "block " + std::to_string(ref.Block) + ", ";
  switch (ref.Kind) {
    case PacketKind::Header: return name + "header packet";
    case PacketKind::Data: return name + "data packet " + std::to_string(ref.Number);
    case PacketKind::End: return name + "end packet";
  }
  return name;
}

}  // namespace

std::string NeverAnsweredNote(std::string_view port, const PacketTally& packets) {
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

}  // namespace vintrel::cli
