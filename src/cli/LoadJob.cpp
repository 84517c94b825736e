#include "cli/LoadJob.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "SystemServices.h"
#include "cli/ExitStatus.h"
#include "cli/Reporter.h"
#include "cli/WireTrace.h"
#include "engine/HexDump.h"
#include "engine/IoError.h"
#include "engine/LoadCommand.h"
#include "engine/LoadEvents.h"
#include "link/Controls.h"
#include "link/SerialLink.h"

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

// The window's controls for one load, on a console: the log goes to the reporter, the port
// list holds the one entry to load, the bar is followed through the load's events instead.
class ConsoleControls : public Controls {
 public:
  ConsoleControls(Reporter& reporter, int modem, const LoadJob& job) : reporter_(reporter), modem_(modem), job_(job) {}

  void AppendLog(std::string_view entry) override { reporter_.Log(modem_, entry); }
  void ClearPortList() override {}
  void AddPort(std::string_view) override {}
  int PortCount() const override { return 1; }
  std::string PortAt(int index) const override { return index == 0 ? job_.Entry : std::string(); }
  int SelectedPort() const override { return 0; }
  void SelectPort(int) override {}
  std::string LoaderPath() const override { return job_.LoaderPath; }
  bool LogPackets() const override { return job_.LogPackets; }
  void SetProgressPosition(int) override {}
  void SetProgressMax(int) override {}
  void StepProgress(int) override {}
  void ShowMessage(std::string_view text, std::string_view details) override {
    reporter_.Log(modem_, text);
    // The box's "Show Details..." text, indented under the message.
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
    if (!indented.empty()) reporter_.Log(modem_, indented);
    message = text;
  }

  std::string message;  // the last message box, for the end event

 private:
  Reporter& reporter_;
  int modem_;
  const LoadJob& job_;
};

// Follows the load for the progress line, the JSON events and the trace.
class JobEvents : public LoadEvents {
 public:
  JobEvents(Reporter& reporter, int modem, std::string port, TracingSerialPort* trace)
      : reporter_(reporter), modem_(modem), trace_(trace) {
    progress_.Port = std::move(port);
  }

  void TransferStarting(const BlockTable& table) override {
    started_ = std::chrono::steady_clock::now();
    progress_.State = "loading";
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

  void Ended(std::string_view outcome, int status, const std::string& message) {
    progress_.State = std::string(outcome);
    Json event = Event("end", {{"outcome", outcome}, {"exit_status", status}, {"sent", progress_.Sent},
                               {"total", progress_.Total}});
    if (!message.empty()) event["message"] = message;
    reporter_.Emit(event);
    Update(true);
  }

 private:
  static std::string Verdict(PacketOutcome outcome) {
    switch (outcome) {
      case PacketOutcome::Accepted: return "verdict: accepted";
      case PacketOutcome::Rejected: return "verdict: REJECTED";
      case PacketOutcome::LinkFailed: return "verdict: link lost";
      case PacketOutcome::GoneAfterSending: return "verdict: link lost after the packet left";
      case PacketOutcome::Stopped: return "verdict: none, stopped by the user";
    }
    return "verdict: ?";
  }

  Json Event(std::string_view name, Json fields) const {
    Json event = {{"event", name}, {"port", progress_.Port}};
    for (auto& [key, value] : fields.items()) event[key] = value;
    return event;
  }

  void Update(bool force) {
    if (progress_.State == "loading" || progress_.Block >= 0) {
      progress_.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    reporter_.Update(modem_, progress_, force);
  }

  Reporter& reporter_;
  int modem_;
  TracingSerialPort* trace_;
  bool inFlight_ = false;  // between PacketSending and PacketDone
  ModemProgress progress_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

std::string WithFullStop(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) message += '.';
  return message;
}

int RunLoadJob(const LoadJob& job, Reporter& reporter, std::stop_token stop) {
  const std::string port(PortNameOf(job.Entry));
  const int modem = reporter.AddModem(port);
  ConsoleControls controls(reporter, modem, job);
  int status = kExitInternal;
  std::string outcome = "internal_error";
  std::string message;
  std::optional<JobEvents> events;
  try {
    const auto systemPort = MakeSystemSerialPort();
    std::optional<TracingSerialPort> traced;
    if (job.Trace != nullptr) traced.emplace(*systemPort, *job.Trace, port);
    SerialPort& used = traced ? static_cast<SerialPort&>(*traced) : *systemPort;
    const auto clock = MakeSystemClock();
    events.emplace(reporter, modem, port, traced ? &*traced : nullptr);
    const LoadOutcome result = LoadCommand(controls, used, *clock, stop, &*events);
    status = ExitStatusOf(result);
    outcome = OutcomeName(result);
    message = controls.message;
  } catch (const IoError& e) {
    // The window shows this in its error box; here it is the load's last word.
    message = WithFullStop(e.what());
    reporter.Log(modem, message);
    status = kExitUsage;
    outcome = "loader_error";
  } catch (const std::exception& e) {
    message = WithFullStop(e.what());
    reporter.Log(modem, message);
  }
  if (!events) events.emplace(reporter, modem, port, nullptr);
  events->Ended(outcome, status, message);
  return status;
}

}  // namespace vintrel::cli
