#include "engine/LoadCommand.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "engine/LoadEvents.h"
#include "engine/LoadRequest.h"
#include "engine/LoaderFile.h"
#include "engine/LoaderImage.h"
#include "engine/Packets.h"
#include "engine/ReplyLedger.h"
#include "engine/SendPacket.h"
#include "engine/SilenceRule.h"
#include "link/Clock.h"
#include "link/SerialLink.h"

namespace vintrel {
namespace {

// The ledger's reports on their way out, noting whether the modem sent anything at all: a
// late answer or a stray byte shows it is there as much as an answer does.
class AnswerRelay final : public LoadEvents {
 public:
  explicit AnswerRelay(LoadEvents& events) : events_(events) {}
  void AnsweredLate(const PacketRef& ref, PacketOutcome answer, std::uint32_t afterMs,
                    std::span<const std::uint8_t> packet) override {
    heard_ = true;
    events_.AnsweredLate(ref, answer, afterMs, packet);
  }
  void Unanswered(const PacketRef& ref, NoAnswer why) override { events_.Unanswered(ref, why); }
  void InputIgnored(std::span<const std::uint8_t> bytes) override {
    heard_ = true;
    events_.InputIgnored(bytes);
  }
  // Whether anything came since the last call.
  bool TakeHeard() { return std::exchange(heard_, false); }

 private:
  LoadEvents& events_;
  bool heard_ = false;
};

LoadStop StopOf(LoadStop::Reason why, const PacketRef& ref = {}, std::span<const std::uint8_t> bytes = {}) {
  LoadStop stop;
  stop.Why = why;
  stop.Packet = ref;
  stop.Bytes = bytes;
  return stop;
}

// The load ends on the packet the ledger found rejected, shown as it was sent, with the other
// packet the answer may have been for where the timing could not tell.
LoadOutcome Rejection(const ReplyLedger::Rejection& rejection, LoadEvents& events) {
  LoadStop stop = StopOf(LoadStop::Reason::Rejected, rejection.Packet.Ref, rejection.Packet.Bytes);
  for (const auto& other : rejection.Others) stop.OrPackets.push_back({other.Ref, other.Bytes});
  stop.AnsweredAfterMs = rejection.AfterMs;
  stop.AnsweredLate = rejection.Late;
  events.Stopped(stop);
  return LoadOutcome::Rejected;
}

// A stop request, or the request's silence policy, which asks for the stop in the load's place.
LoadOutcome StopAsked(const SilenceRule& silence, bool wentSilent, LoadEvents& events) {
  if (wentSilent) {
    LoadStop stop = StopOf(LoadStop::Reason::WentSilent, silence.SilentFrom());
    stop.SilentRun = silence.Run();
    events.Stopped(stop);
    return LoadOutcome::WentSilent;
  }
  events.Stopped(StopOf(LoadStop::Reason::User));
  return LoadOutcome::Stopped;
}

// Reports why the transfer stops after this packet and says how it ended; nothing when it goes on.
[[nodiscard]] std::optional<LoadOutcome> Stopped(PacketOutcome outcome, const PacketRef& ref,
                                                 const ReplyLedger& replies, const SilenceRule& silence,
                                                 bool wentSilent, LoadEvents& events) {
  switch (outcome) {
    case PacketOutcome::Accepted:
    case PacketOutcome::AcceptedBySilence: return std::nullopt;
    case PacketOutcome::Rejected:
    case PacketOutcome::EarlierRejected: return Rejection(*replies.Rejected(), events);
    case PacketOutcome::Stopped: return StopAsked(silence, wentSilent, events);
    case PacketOutcome::LinkFailed:
    case PacketOutcome::GoneAfterSending: break;
  }
  // The port is gone or no longer takes bytes: nothing the modem said, and no success either.
  events.Stopped(StopOf(LoadStop::Reason::LinkLost, ref));
  return LoadOutcome::LinkLost;
}

}  // namespace

LoadOutcome LoadCommand(const LoadRequest& request, SerialPort& port, Clock& clock, LoadEvents& events,
                        std::stop_token stop) {
  events.LoadStarting(request);
  const auto table = ReadLoaderImage(request.LoaderPath, events);
  if (!table) return LoadOutcome::NotALoader;
  if (!request.Port) return LoadOutcome::NoPorts;
  if (stop.stop_requested()) return LoadOutcome::Stopped;  // nothing opened yet, nothing to say

  const RequestedPort& target = *request.Port;
  // With nothing selected there is no device to name: the device folder alone.
  const std::string devicePath =
      target.DevicePath.empty() ? std::string(port.DevicePathPrefix()) + target.Name : target.DevicePath;
  events.PortOpening(devicePath);
  auto opening = SerialLink::Open(port, target.Name, devicePath);
  if (!opening.Link) {
    events.PortFailed({target, devicePath, opening.Failure.Step, std::move(opening.Failure.Result)});
    return LoadOutcome::PortFailed;
  }
  auto& link = opening.Link;
  // Declared after the link so that every way out closes the file first, then the port.
  LoaderFile file(request.LoaderPath);

  HeaderPacket header = NewHeaderPacket();
  DataPacket data = NewDataPacket();
  EndPacket end = NewEndPacket();
  SilenceRule silence;
  const bool followSilence = request.Silence == SilencePolicy::EndsLoad;
  AnswerRelay relay(events);
  // Answers follow the packets in order, across blocks: one that comes late is still its own.
  ReplyLedger replies(&relay);
  events.TransferStarting(*table);

  // A stop that came between two packets ends the transfer before the next one goes out; so
  // does a modem that went silent, when the request says so.
  bool wentSilent = false;
  const auto send = [&](const PacketRef& ref, std::span<std::uint8_t> packet, bool lastOfLoad = false) {
    PacketOutcome outcome = PacketOutcome::Stopped;
    const std::uint32_t sendingAt = clock.TickMs();
    wentSilent = followSilence && silence.WentSilent(sendingAt);
    if (!stop.stop_requested() && !wentSilent) {
      events.PacketSending(ref);
      outcome = SendPacket(&*link, packet, ref, replies, clock, stop);
    }
    // The modem took the whole of the last packet and left the bus: the boot ROM starting the
    // loader it was given. A read that fails then counts as silence, and silence accepts; the
    // events still tell it as a departure, not as an answer. Before the last packet a device
    // that goes is a lost link.
    if (outcome == PacketOutcome::GoneAfterSending && !lastOfLoad) outcome = PacketOutcome::LinkFailed;
    events.PacketDone(ref, outcome, packet);
    if (relay.TakeHeard() || outcome == PacketOutcome::Accepted || outcome == PacketOutcome::Rejected) {
      silence.Heard();
    } else if (outcome == PacketOutcome::AcceptedBySilence) {
      silence.Quiet(ref, sendingAt);
    }
    if (outcome == PacketOutcome::GoneAfterSending) return std::optional<LoadOutcome>();
    return Stopped(outcome, ref, replies, silence, wentSilent, events);
  };

  for (int k = 0; k < table->Count; ++k) {
    const LoaderBlock& block = table->Blocks[static_cast<std::size_t>(k)];
    BlockProgress progress{k, 0, static_cast<std::uint32_t>((block.Size + kMaxData - 1) / kMaxData), 0, block.Size};
    events.BlockStarting(k, block, progress);
    file.Seek(block.Offset);

    FillHeader(header, block.Type, block.Size, block.Address);
    if (const auto ended = send({PacketKind::Header, k, 0, 0}, header)) return *ended;

    // 64-bit position: a size near 4 GiB must not wrap it back below the size.
    std::uint32_t number = kFirstDataNumber;
    for (std::uint64_t p = 0; p < block.Size; p += kMaxData) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxData, block.Size - p));
      const PacketRef ref{PacketKind::Data, k, number, n};
      events.DataPacketStarting(ref, static_cast<std::uint32_t>(block.Address + p));
      ++progress.Packets;
      progress.Bytes += n;
      events.Progress(progress);
      file.ReadExact(DataPayload(data, n));
      NumberPacket(data, number);
      ++number;
      if (const auto ended = send(ref, DataPacketBytes(data, n))) return *ended;
    }
    events.BlockDataSent(k, number - 1);

    NumberPacket(end, number);
    if (const auto ended = send({PacketKind::End, k, number, 0}, end, k == table->Count - 1)) return *ended;
  }
  // The last answers may still be on their way: waited for up to their late limit, and a late
  // rejection ends the load as any rejection does.
  switch (AwaitOwedAnswers(&*link, replies, clock, stop)) {
    case PacketOutcome::EarlierRejected: return Rejection(*replies.Rejected(), events);
    case PacketOutcome::Stopped: return StopAsked(silence, false, events);
    // Acknowledged, accepted by silence, or the boot ROM left the bus to start the loader.
    case PacketOutcome::Accepted:
    case PacketOutcome::AcceptedBySilence:
    case PacketOutcome::GoneAfterSending:
    case PacketOutcome::Rejected:
    case PacketOutcome::LinkFailed: break;
  }
  events.Finished();
  file.Close();
  link->Close();
  return LoadOutcome::Finished;
}

}  // namespace vintrel
