#include "cli/LoadJob.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "console/StopSignals.h"
#include "cli/EndNotes.h"
#include "cli/ExitStatus.h"
#include "cli/JsonWriter.h"
#include "cli/Reporter.h"
#include "cli/WireTrace.h"
#include "engine/HexDump.h"
#include "report/LoggedLoad.h"
#include "report/PortFailureText.h"
#include "session/ErrorBoxText.h"
#include "session/LoadSession.h"
#include "session/ModemReturn.h"

namespace vintrel::cli {
namespace {

std::string Verdict(PacketOutcome outcome) {
  switch (outcome) {
    case PacketOutcome::Accepted: return "verdict: accepted";
    case PacketOutcome::AcceptedBySilence: return "verdict: accepted by silence";
    case PacketOutcome::Rejected: return "verdict: REJECTED";
    case PacketOutcome::LinkFailed: return "verdict: link lost";
    case PacketOutcome::GoneAfterSending: return "verdict: none, the device left the bus after the packet";
    case PacketOutcome::Stopped: return "verdict: none, stopped by the user";
    case PacketOutcome::EarlierRejected: return "verdict: none, the load ends on an earlier packet's late rejection";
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
// reports come on the session's thread; Start and Join are called from the runner's thread.
class ConsoleLoad : public LoadObserver, public ConsoleLoadControl {
 public:
  ConsoleLoad(LoadJob job, Reporter& reporter, const StopSignals& stops, LoadEndedHook ended)
      : job_(std::move(job)),
        reporter_(reporter),
        stops_(stops),
        ended_(std::move(ended)),
        modem_(reporter.AddModem(job_.Port.Port)) {
    progress_.Port = job_.Port.Port;
  }

  void Start(const LoadServices& services) override {
    try {
      std::unique_ptr<SerialPort> port = services.MakeSerialPort();
      if (job_.Trace != nullptr) {
        auto traced = std::make_unique<TracingSerialPort>(std::move(port), *job_.Trace, progress_.Port);
        trace_ = traced.get();
        port = std::move(traced);
      }
      // A modem that goes silent mid-load ends it here, unlike in the window.
      LoadRequest request{ToRequestedPort(job_.Port), job_.LoaderPath, job_.LogPackets, SilencePolicy::EndsLoad};
      auto session = std::make_unique<LoadSession>(std::move(request), std::move(port), services.MakeClock(), logged_);
      {
        const std::lock_guard lock(sessionMutex_);
        session_ = std::move(session);
      }
      // Registered last: a signal that came before stops the load at once.
      stopRelay_.emplace(stops_.Token(), [this] { session_->RequestStop(); });
    } catch (const std::exception& e) {
      Fail(e.what());
    }
  }

  void Join() override {
    if (session_) session_->Join();
    stopRelay_.reset();
    session_.reset();
  }

  [[nodiscard]] int Status() const override { return status_; }

  Box ShowPortFailure(const FailedPort& failure) override {
    const PortFailureBox box = PortFailureBoxOf(failure, RetryBy::CommandLine);
    reporter_.Log(modem_, box.Text);
    if (const auto indented = IndentedDetails(box.Details); !indented.empty()) reporter_.Log(modem_, indented);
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

  void BlockStarting(int index, const LoaderBlock& block, const BlockProgress&) override {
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

  void PacketDone(const PacketRef& ref, PacketOutcome outcome, std::span<const std::uint8_t> /*packet*/) override {
    // A packet that a stop kept from going out has no place in the trace.
    if (trace_ != nullptr && inFlight_) trace_->Note(Verdict(outcome));
    inFlight_ = false;
    const auto where = [&] {
      return Json{{"block", ref.Block}, {"packet", KindName(ref.Kind)}, {"number", ref.Number}};
    };
    switch (outcome) {
      case PacketOutcome::Accepted:
      case PacketOutcome::AcceptedBySilence:
      case PacketOutcome::GoneAfterSending:  // only after the load's last packet, which it ends
        if (ref.Kind == PacketKind::Data) {
          progress_.BlockSent += ref.DataBytes;
          progress_.Sent += ref.DataBytes;
          // Made only where it is printed: per packet, building it cost more than sending the packet.
          if (reporter_.Style() == ProgressStyle::Json) {
            Json event = Event("progress", where());
            event["block_sent"] = progress_.BlockSent;
            event["block_size"] = progress_.BlockSize;
            event["sent"] = progress_.Sent;
            event["total"] = progress_.Total;
            reporter_.Emit(event);
          }
          Update(false);
        } else if (ref.Kind == PacketKind::End) {
          reporter_.Emit(
              Event("block_done", {{"block", ref.Block}, {"sent", progress_.Sent}, {"total", progress_.Total}}));
          Update(true);
        }
        break;
      case PacketOutcome::LinkFailed: reporter_.Emit(Event("link_lost", where())); break;
      // The rejection's event comes with the load's stop, which names the packet; the end
      // event says the rest.
      case PacketOutcome::Rejected:
      case PacketOutcome::Stopped:
      case PacketOutcome::EarlierRejected: break;
    }
  }

  void AnsweredLate(const PacketRef& ref, PacketOutcome answer, std::uint32_t afterMs,
                    std::span<const std::uint8_t> /*packet*/) override {
    if (trace_ != nullptr) {
      // Its wait ended at its window, or earlier when an older packet's late answer came.
      const std::string past = afterMs > kReplyWaitMs
                                   ? ", " + std::to_string(afterMs - kReplyWaitMs) + " ms after its wait ran out"
                                   : ", after the next packet went out";
      trace_->Note("late answer for " + PacketLabel(ref) + ": " +
                   (answer == PacketOutcome::Accepted ? "acknowledged" : "REJECTED") + " " + std::to_string(afterMs) +
                   " ms after it was sent" + past);
    }
    if (answer == PacketOutcome::Accepted) return;
    // Counted as sent when silence accepted it; the modem did not take it after all.
    if (ref.Kind == PacketKind::Data) {
      progress_.BlockSent -= std::min(progress_.BlockSent, static_cast<std::uint64_t>(ref.DataBytes));
      progress_.Sent -= std::min(progress_.Sent, static_cast<std::uint64_t>(ref.DataBytes));
    }
  }

  void Unanswered(const PacketRef& ref, NoAnswer why) override {
    if (trace_ == nullptr) return;
    trace_->Note("no answer for " + PacketLabel(ref) + ": " +
                 (why == NoAnswer::LaterAnswered ? "a later packet's answer came first"
                                                 : "none within " + std::to_string(kLateLimitMs) + " ms") +
                 "; it stays accepted by silence");
  }

  void InputIgnored(std::span<const std::uint8_t> bytes) override {
    if (trace_ != nullptr) {
      trace_->Note("ignored " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") +
                       " that answer no packet",
                   bytes);
    }
  }

  // A load the modem's silence ended: the log says nothing of it, the note at the end does.
  void Stopped(const LoadStop& stop) override {
    if (stop.Why == LoadStop::Reason::Rejected) {
      Json event = Event("rejected", PacketJson(stop.Packet));
      event["bytes"] = Hex(stop.Bytes);
      event["dump"] = HexDump(stop.Bytes);
      if (stop.AnsweredLate) event["after_ms"] = stop.AnsweredAfterMs;
      // The answer's timing fits other packets as well: they are named after this one.
      if (!stop.OrPackets.empty()) {
        Json others = Json::array();
        for (const auto& other : stop.OrPackets) {
          Json named = PacketJson(other.Packet);
          named["bytes"] = Hex(other.Bytes);
          others.push_back(named);
        }
        event["or"] = others;
      }
      reporter_.Emit(event);
      return;
    }
    if (stop.Why != LoadStop::Reason::WentSilent) return;
    silentFrom_ = stop.Packet;
    silentRun_ = stop.SilentRun;
  }

  void Ended(const LoadEnd& end) override {
    // The session has closed the port: its trace is gone with it.
    trace_ = nullptr;
    const EndVerdict verdict = VerdictOf(end, stops_.Signal());
    const bool silent = verdict.Status == kExitWentSilent;
    std::string message = end.PortFailed ? PortFailureBoxOf(*end.PortFailed, RetryBy::CommandLine).Text : "";
    if (end.Failure != LoadEnd::Error::None) {
      // The window shows this in its error box; here it is the load's last word.
      reporter_.Log(modem_, end.ErrorBoxText);
      message = end.ErrorBoxText;
    }
    Finished(verdict, end.Packets, message, silent ? std::optional(silentFrom_) : std::nullopt);
    if (verdict.Status == kExitNoAnswer) reporter_.Note(NeverAnsweredNote(progress_.Port, end.Packets));
    if (silent) reporter_.Note(WentSilentNote(progress_.Port, silentFrom_, end.Packets, silentRun_));
    if (job_.SayVerdict) reporter_.Note(VerdictNote(progress_.Port, verdict));
    // The watch for the modem's return, if any, is the runner's: this thread is the session's.
    ended_(ReturnIsWatched(end), std::chrono::steady_clock::now());
  }

 private:
  static Json PacketJson(const PacketRef& ref) {
    return Json{{"block", ref.Block}, {"packet", KindName(ref.Kind)}, {"number", ref.Number}};
  }
  Json Event(std::string_view name, Json fields) const { return PortEvent(name, progress_.Port, std::move(fields)); }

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
    Finished(CouldNotStartVerdict(), PacketTally{}, message);
    ended_(false, std::chrono::steady_clock::now());
  }

  // Every way a load ends: the end event, the live line's last state and the exit status.
  void Finished(const EndVerdict& verdict, const PacketTally& packets, const std::string& message,
                const std::optional<PacketRef>& silentFrom = std::nullopt) {
    reporter_.Emit(EndEvent(progress_.Port, verdict, progress_.Sent, progress_.Total, packets, silentFrom, message));
    progress_.State = ModemState::Ended;
    progress_.EndedAs = std::string(verdict.Words);
    Update(true);
    status_ = verdict.Status;
  }

  const LoadJob job_;
  Reporter& reporter_;
  const StopSignals& stops_;
  const LoadEndedHook ended_;
  const int modem_;
  // The session reports here: the load's log to the reporter, then this console.
  LoggedLoad logged_{*this, [this](std::string_view entry) { reporter_.Log(modem_, entry); }};
  ModemProgress progress_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  TracingSerialPort* trace_ = nullptr;  // owned by the session, while it has the port
  bool inFlight_ = false;               // between PacketSending and PacketDone
  int status_ = kExitInternal;

  // Where the modem went silent, when it did.
  int silentRun_ = 0;
  PacketRef silentFrom_;

  std::mutex sessionMutex_;  // the session is made on the main thread, stopped from its own
  std::unique_ptr<LoadSession> session_;
  std::optional<std::stop_callback<std::function<void()>>> stopRelay_;
};

}  // namespace

std::unique_ptr<ConsoleLoadControl> MakeConsoleLoad(LoadJob job, Reporter& reporter, const StopSignals& stops,
                                                    LoadEndedHook ended) {
  return std::make_unique<ConsoleLoad>(std::move(job), reporter, stops, std::move(ended));
}

}  // namespace vintrel::cli
