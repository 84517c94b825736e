#include "cli/LoadJob.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string_view>

#include "SystemServices.h"
#include "cli/ExitStatus.h"
#include "cli/Reporter.h"
#include "cli/WireTrace.h"
#include "engine/HexDump.h"
#include "linux/StopSignals.h"
#include "session/ErrorBoxText.h"
#include "session/LoadSession.h"

namespace vintrel::cli {
namespace {

using Json = nlohmann::json;

std::string_view KindName(PacketKind kind) {
  switch (kind) {
    case PacketKind::Header: return "header";
    case PacketKind::Data: return "data";
    case PacketKind::End: return "end";
  }
  return "unknown";
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::string Verdict(PacketOutcome outcome) {
  switch (outcome) {
    case PacketOutcome::Accepted: return "verdict: accepted";
    case PacketOutcome::AcceptedBySilence: return "verdict: accepted by silence";
    case PacketOutcome::Rejected: return "verdict: REJECTED";
    case PacketOutcome::LinkFailed: return "verdict: link lost";
    case PacketOutcome::GoneAfterSending: return "verdict: link lost after the packet left";
    case PacketOutcome::Stopped: return "verdict: none, stopped by the user";
  }
  return "verdict: ?";
}

// The box's "Show Details..." text, indented under the message; empty without details.
std::string IndentedDetails(std::string_view details) {
  std::string indented;
  std::size_t from = 0;
  while (from < details.size()) {
    auto end = details.find('\n', from);
    if (end == std::string_view::npos) end = details.size();
    if (!indented.empty()) indented += "\r\n";
    indented += "  ";
    indented += details.substr(from, end - from);
    from = end + 1;
  }
  return indented;
}

// One modem's load session on the console: the log goes to the reporter, the packets to the
// live line, the JSON events and the trace, a box is written out and closed at once. The
// reports come on the session's thread; Start and Finish are called from the main thread.
class ConsoleLoad final : public LoadObserver {
 public:
  ConsoleLoad(const LoadJob& job, Reporter& reporter, const StopSignals& stops)
      : job_(job), reporter_(reporter), stops_(stops), modem_(reporter.AddModem(job.Port.Port)) {
    progress_.Port = job.Port.Port;
  }

  void Start() {
    try {
      std::unique_ptr<SerialPort> port = MakeSystemSerialPort();
      if (job_.Trace != nullptr) {
        auto traced = std::make_unique<TracingSerialPort>(std::move(port), *job_.Trace, progress_.Port);
        trace_ = traced.get();
        port = std::move(traced);
      }
      auto clock = MakeSystemClock();
      LoadRequest request{ToRequestedPort(job_.Port), job_.LoaderPath, job_.LogPackets};
      session_ = std::make_unique<LoadSession>(std::move(request), std::move(port), std::move(clock), *this);
      // Registered last: a signal that came before stops the load at once.
      stopRelay_.emplace(stops_.Token(), [this] { session_->RequestStop(); });
    } catch (const std::exception& e) {
      Fail(e.what());
    }
  }

  // Waits for the end; the load's exit status.
  int Finish() {
    if (session_) session_->Join();
    stopRelay_.reset();
    session_.reset();
    return status_;
  }

  void Log(std::string_view entry) override { reporter_.Log(modem_, entry); }
  // The bar is followed through the packets instead, in bytes rather than packets.
  void ProgressPosition(int) override {}
  void ProgressMax(int) override {}
  void ProgressStep(int) override {}

  Box Message(std::string_view text, std::string_view details) override {
    reporter_.Log(modem_, text);
    if (const auto indented = IndentedDetails(details); !indented.empty()) reporter_.Log(modem_, indented);
    return Box::Closed;  // nobody is there to press OK
  }

  void TransferStarting(const BlockTable& table) override {
    started_ = std::chrono::steady_clock::now();
    progress_.State = ModemState::Loading;
    progress_.Blocks = table.Count;
    for (int k = 0; k < table.Count; ++k) progress_.Total += table.Blocks[static_cast<std::size_t>(k)].Size;
    reporter_.Emit(Event("start", {{"blocks", table.Count}, {"bytes", progress_.Total}}));
    Update(reporter_.Style() == ProgressStyle::Live);
  }

  void BlockStarting(int index, const LoaderBlock& block) override {
    progress_.Block = index;
    progress_.BlockSent = 0;
    progress_.BlockSize = block.Size;
    reporter_.Emit(Event("block", {{"block", index},
                                   {"blocks", progress_.Blocks},
                                   {"type", block.Type},
                                   {"address", block.Address},
                                   {"size", block.Size}}));
    Update(reporter_.Style() == ProgressStyle::Live);
  }

  void PacketSending(const PacketRef& ref) override {
    if (trace_ != nullptr) trace_->SetPacket(PacketLabel(ref));
    inFlight_ = true;
  }

  void PacketDone(const PacketRef& ref, PacketOutcome outcome, std::span<const std::uint8_t> packet) override {
    // A packet that a stop kept from going out has no place in the trace.
    if (trace_ != nullptr && inFlight_) trace_->Note(Verdict(outcome));
    inFlight_ = false;
    const Json where = {{"block", ref.Block}, {"packet", KindName(ref.Kind)}, {"number", ref.Number}};
    switch (outcome) {
      case PacketOutcome::Accepted:
      case PacketOutcome::AcceptedBySilence:
        if (ref.Kind == PacketKind::Data) {
          progress_.BlockSent += ref.DataBytes;
          progress_.Sent += ref.DataBytes;
          Json event = Event("progress", where);
          event["block_sent"] = progress_.BlockSent;
          event["block_size"] = progress_.BlockSize;
          event["sent"] = progress_.Sent;
          event["total"] = progress_.Total;
          reporter_.Emit(event);
          Update(false);
        } else if (ref.Kind == PacketKind::End) {
          reporter_.Emit(Event("block_done", {{"block", ref.Block}, {"sent", progress_.Sent}, {"total", progress_.Total}}));
          Update(true);
        }
        break;
      case PacketOutcome::Rejected: {
        Json event = Event("rejected", where);
        event["bytes"] = Hex(packet);
        event["dump"] = HexDump(packet);
        reporter_.Emit(event);
        break;
      }
      case PacketOutcome::LinkFailed:
      case PacketOutcome::GoneAfterSending: reporter_.Emit(Event("link_lost", where)); break;
      case PacketOutcome::Stopped: break;  // the end event says so
    }
  }

  void Ended(const LoadEnd& end) override {
    // The session has closed the port: its trace is gone with it.
    trace_ = nullptr;
    const EndVerdict verdict = VerdictOf(end, stops_.Signal());
    std::string message = end.Message;
    if (end.Failure != LoadEnd::Error::None) {
      // The window shows this in its error box; here it is the load's last word.
      reporter_.Log(modem_, end.ErrorBoxText);
      message = end.ErrorBoxText;
    }
    const PacketTally& packets = end.Packets;
    Finished(verdict, packets, message, verdict.Status == kExitNoAnswer ? "never answered" : verdict.Outcome);
    if (verdict.Status == kExitNoAnswer) {
      reporter_.Note(progress_.Port + ": the modem never answered: none of the " + std::to_string(packets.Sent) +
                     " packets was acknowledged; each counted as accepted only because its reply wait ran out. "
                     "Nothing behind this port speaks the boot protocol (no modem, or a modem that is not in boot "
                     "mode), so the loader most likely did not arrive.");
    }
  }

 private:
  Json Event(std::string_view name, Json fields) const {
    Json event = {{"event", name}, {"port", progress_.Port}};
    for (auto& [key, value] : fields.items()) event[key] = value;
    return event;
  }

  void Update(bool force) {
    if (progress_.State == ModemState::Loading || progress_.Block >= 0) {
      progress_.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    reporter_.Update(modem_, progress_, force);
  }

  // A load that could not even start: reported as its end.
  void Fail(const std::string& what) {
    const std::string message = ErrorBoxText(what);
    reporter_.Log(modem_, message);
    const EndVerdict verdict{kExitInternal, "internal_error"};
    Finished(verdict, PacketTally{}, message, verdict.Outcome);
  }

  // Every way a load ends: the end event, the live line's last state and the exit status.
  void Finished(const EndVerdict& verdict, const PacketTally& packets, const std::string& message,
                std::string_view endedAs) {
    const bool answered = packets.Sent > 0 && packets.Sent != packets.AcceptedBySilence;
    Json event = Event("end", {{"outcome", verdict.Outcome},
                               {"exit_status", verdict.Status},
                               {"sent", progress_.Sent},
                               {"total", progress_.Total},
                               {"packets_sent", packets.Sent},
                               {"acknowledged", packets.Acknowledged},
                               {"accepted_by_silence", packets.AcceptedBySilence},
                               {"modem_answered", answered}});
    if (!message.empty()) event["message"] = message;
    reporter_.Emit(event);
    progress_.State = ModemState::Ended;
    progress_.EndedAs = std::string(endedAs);
    Update(true);
    status_ = verdict.Status;
  }

  const LoadJob& job_;
  Reporter& reporter_;
  const StopSignals& stops_;
  const int modem_;
  ModemProgress progress_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  TracingSerialPort* trace_ = nullptr;  // owned by the session, while it has the port
  bool inFlight_ = false;               // between PacketSending and PacketDone
  int status_ = kExitInternal;

  std::unique_ptr<LoadSession> session_;
  std::optional<std::stop_callback<std::function<void()>>> stopRelay_;
};

}  // namespace

std::vector<int> RunLoadJobs(const std::vector<LoadJob>& jobs, Reporter& reporter, const StopSignals& stops) {
  std::vector<std::unique_ptr<ConsoleLoad>> loads;
  loads.reserve(jobs.size());
  for (const auto& job : jobs) loads.push_back(std::make_unique<ConsoleLoad>(job, reporter, stops));
  // One session per modem; each ends on its own, and one failing stops none of the others.
  for (auto& load : loads) load->Start();
  std::vector<int> statuses;
  statuses.reserve(loads.size());
  for (auto& load : loads) statuses.push_back(load->Finish());
  return statuses;
}

}  // namespace vintrel::cli
