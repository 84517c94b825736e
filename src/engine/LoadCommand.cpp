#include "engine/LoadCommand.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/LoadEvents.h"
#include "engine/LoadRequest.h"
#include "engine/LoaderFile.h"
#include "engine/LoaderImage.h"
#include "engine/Packets.h"
#include "engine/ReplyLedger.h"
#include "engine/SendPacket.h"
#include "engine/SilenceRule.h"
#include "link/SerialLink.h"

namespace vintrel {
namespace {

// The ledger's reports on their way out: a late answer shows the modem is still there.
class LateAnswers final : public LoadEvents {
 public:
  LateAnswers(LoadEvents& events, SilenceRule& silence) : events_(events), silence_(silence) {}
  void AnsweredLate(const PacketRef& ref, PacketOutcome answer, std::uint32_t afterMs,
                    std::span<const std::uint8_t> packet) override {
    silence_.AnsweredLate();
    events_.AnsweredLate(ref, answer, afterMs, packet);
  }
  void InputIgnored(std::span<const std::uint8_t> bytes) override { events_.InputIgnored(bytes); }

 private:
  LoadEvents& events_;
  SilenceRule& silence_;
};

LoadStop StopOf(LoadStop::Reason why, const PacketRef& ref = {}, std::span<const std::uint8_t> bytes = {}) {
  LoadStop stop;
  stop.Why = why;
  stop.Packet = ref;
  stop.Bytes = bytes;
  return stop;
}

LoadOutcome Rejection(const PacketRef& ref, std::span<const std::uint8_t> packet, LoadEvents& events) {
  events.Stopped(StopOf(LoadStop::Reason::Rejected, ref, packet));
  return LoadOutcome::Rejected;
}

// A stop request, or the request's silence policy, which asks for the stop in the load's place.
LoadOutcome StopAsked(const SilenceRule& silence, LoadEvents& events) {
  if (silence.WentSilent()) {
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
                                                 std::span<const std::uint8_t> packet, const ReplyLedger& replies,
                                                 const SilenceRule& silence, LoadEvents& events) {
  switch (outcome) {
    case PacketOutcome::Accepted:
    case PacketOutcome::AcceptedBySilence: return std::nullopt;
    case PacketOutcome::Rejected: return Rejection(ref, packet, events);
    // The load ends on the earlier packet that the late answer rejected, shown as it was sent.
    case PacketOutcome::EarlierRejected: return Rejection(replies.Rejected()->Ref, replies.Rejected()->Bytes, events);
    case PacketOutcome::Stopped: return StopAsked(silence, events);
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
  LateAnswers lateAnswers(events, silence);
  // Answers follow the packets in order, across blocks: one that comes late is still its own.
  ReplyLedger replies(&lateAnswers);
  events.TransferStarting(*table);

  // A stop that came between two packets ends the transfer before the next one goes out; so
  // does a modem that went silent, when the request says so.
  const auto send = [&](const PacketRef& ref, std::span<std::uint8_t> packet, bool lastOfLoad = false) {
    PacketOutcome outcome = PacketOutcome::Stopped;
    if (!stop.stop_requested() && !silence.WentSilent()) {
      events.PacketSending(ref);
      outcome = SendPacket(&*link, packet, ref, replies, clock, stop);
    }
    // The modem took the whole of the last packet and left the bus: the boot ROM starting the
    // loader it was given. A read that fails then counts as silence, and silence accepts; the
    // events still tell it as a departure, not as an answer. Before the last packet a device
    // that goes is a lost link.
    if (outcome == PacketOutcome::GoneAfterSending && !lastOfLoad) outcome = PacketOutcome::LinkFailed;
    events.PacketDone(ref, outcome, packet);
    if (followSilence) silence.PacketDone(ref, outcome, lastOfLoad);
    if (outcome == PacketOutcome::GoneAfterSending) return std::optional<LoadOutcome>();
    return Stopped(outcome, ref, packet, replies, silence, events);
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
  // The last answers may still be on their way: waited for once more, and a late rejection
  // ends the load as any rejection does.
  switch (AwaitOwedAnswers(&*link, replies, clock, stop)) {
    case PacketOutcome::EarlierRejected: return Rejection(replies.Rejected()->Ref, replies.Rejected()->Bytes, events);
    case PacketOutcome::Stopped: return StopAsked(silence, events);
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
