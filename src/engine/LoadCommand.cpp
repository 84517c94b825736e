#include "engine/LoadCommand.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/Format.h"
#include "engine/HexDump.h"
#include "engine/LoadObserver.h"
#include "engine/LoadRequest.h"
#include "engine/LoaderFile.h"
#include "engine/LoaderImage.h"
#include "engine/Packets.h"
#include "engine/ReplyLedger.h"
#include "engine/SendPacket.h"
#include "link/SerialLink.h"

namespace vintrel {
namespace {

// The rejected packet's line and its dump, as sent.
LoadOutcome Rejection(PacketKind kind, std::span<const std::uint8_t> packet, LoadObserver& observer) {
  switch (kind) {
    case PacketKind::Header: observer.Log("Модем отверг пакет заголовка. Образ пакета:"); break;
    case PacketKind::Data: observer.Log("Модем отверг пакет данных. Образ пакета:"); break;
    case PacketKind::End: observer.Log("Модем отверг пакет конца данных. Образ пакета:"); break;
  }
  observer.Log(HexDump(packet));
  return LoadOutcome::Rejected;
}

LoadOutcome StoppedByUser(LoadObserver& observer) {
  observer.Log("Загрузка остановлена по запросу пользователя.");
  return LoadOutcome::Stopped;
}

// Logs why the transfer stops after this packet and says how it ended; nothing when it goes on.
[[nodiscard]] std::optional<LoadOutcome> Stopped(PacketOutcome outcome, PacketKind kind,
                                                 std::span<const std::uint8_t> packet, const ReplyLedger& replies,
                                                 LoadObserver& observer) {
  switch (outcome) {
    case PacketOutcome::Accepted:
    case PacketOutcome::AcceptedBySilence: return std::nullopt;
    case PacketOutcome::Rejected: return Rejection(kind, packet, observer);
    // The load ends on the earlier packet that the late answer rejected, shown as it was sent.
    case PacketOutcome::EarlierRejected:
      return Rejection(replies.Rejected()->Ref.Kind, replies.Rejected()->Bytes, observer);
    case PacketOutcome::Stopped: return StoppedByUser(observer);
    case PacketOutcome::LinkFailed:
    case PacketOutcome::GoneAfterSending: break;
  }
  // The port is gone or no longer takes bytes: nothing the modem said, and no success either.
  switch (kind) {
    case PacketKind::Header:
      observer.Log(
          "Связь с модемом потеряна при отправке пакета заголовка: порт закрыт или не принимает данные. Загрузка прервана.");
      break;
    case PacketKind::Data:
      observer.Log(
          "Связь с модемом потеряна при отправке пакета данных: порт закрыт или не принимает данные. Загрузка прервана.");
      break;
    case PacketKind::End:
      observer.Log(
          "Связь с модемом потеряна при отправке пакета конца данных: порт закрыт или не принимает данные. Загрузка прервана.");
      break;
  }
  return LoadOutcome::LinkLost;
}

}  // namespace

LoadOutcome LoadCommand(const LoadRequest& request, SerialPort& port, Clock& clock, LoadObserver& observer,
                        std::stop_token stop) {
  const auto table = ReadLoaderImage(request.LoaderPath, [&](std::string_view entry) { observer.Log(entry); });
  if (!table) return LoadOutcome::NotALoader;
  if (!request.Port) return LoadOutcome::NoPorts;
  if (stop.stop_requested()) return LoadOutcome::Stopped;  // nothing opened yet, nothing to say

  auto link = SerialLink::Open(port, *request.Port, observer);
  if (!link) return LoadOutcome::PortFailed;
  // Declared after the link so that every way out closes the file first, then the port.
  LoaderFile file(request.LoaderPath);

  HeaderPacket header = NewHeaderPacket();
  DataPacket data = NewDataPacket();
  EndPacket end = NewEndPacket();
  const bool logPackets = request.LogPackets;
  // Answers follow the packets in order, across blocks: one that comes late is still its own.
  ReplyLedger replies(&observer);
  observer.TransferStarting(*table);

  // A stop that came between two packets ends the transfer before the next one goes out.
  const auto send = [&](const PacketRef& ref, std::span<std::uint8_t> packet, bool lastOfLoad = false) {
    PacketOutcome outcome = PacketOutcome::Stopped;
    if (!stop.stop_requested()) {
      observer.PacketSending(ref);
      outcome = SendPacket(&*link, packet, ref, replies, clock, stop);
    }
    // The modem took the whole of the last packet and left the bus: the boot ROM starting the
    // loader it was given. A read that fails then counts as silence, and silence accepts; the
    // observer still hears it as a departure, not as an answer. Before the last packet a device
    // that goes is a lost link.
    if (outcome == PacketOutcome::GoneAfterSending && !lastOfLoad) outcome = PacketOutcome::LinkFailed;
    observer.PacketDone(ref, outcome, packet);
    if (outcome == PacketOutcome::GoneAfterSending) return std::optional<LoadOutcome>();
    return Stopped(outcome, ref.Kind, packet, replies, observer);
  };

  for (int k = 0; k < table->Count; ++k) {
    const LoaderBlock& block = table->Blocks[static_cast<std::size_t>(k)];
    observer.Log(Format("Загрузка блока %d, адрес=%08x, размер=%d", k, block.Address, block.Size));
    observer.ProgressPosition(0);
    observer.ProgressMax(static_cast<int>(block.Size >> 10));
    observer.BlockStarting(k, block);
    file.Seek(block.Offset);

    FillHeader(header, block.Type, block.Size, block.Address);
    if (const auto ended = send({PacketKind::Header, k, 0, 0}, header)) return *ended;

    // 64-bit position: a size near 4 GiB must not wrap it back below the size.
    std::uint32_t number = kFirstDataNumber;
    for (std::uint64_t p = 0; p < block.Size; p += kMaxData) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxData, block.Size - p));
      if (logPackets) {
        observer.Log(
            Format("Адрес: %08x, пакет# %d  размер: %d", static_cast<std::uint32_t>(block.Address + p), number, n));
      }
      observer.ProgressStep(1);
      file.ReadExact(DataPayload(data, n));
      NumberPacket(data, number);
      const PacketRef ref{PacketKind::Data, k, number, n};
      ++number;
      if (const auto ended = send(ref, DataPacketBytes(data, n))) return *ended;
    }
    observer.Log("Всего пакетов в блоке [" + std::to_string(k) + "]: " + std::to_string(number - 1));

    NumberPacket(end, number);
    if (const auto ended = send({PacketKind::End, k, number, 0}, end, k == table->Count - 1)) return *ended;
  }
  // The last answers may still be on their way: waited for once more, and a late rejection
  // ends the load as any rejection does.
  switch (AwaitOwedAnswers(&*link, replies, clock, stop)) {
    case PacketOutcome::EarlierRejected:
      return Rejection(replies.Rejected()->Ref.Kind, replies.Rejected()->Bytes, observer);
    case PacketOutcome::Stopped: return StoppedByUser(observer);
    // Acknowledged, accepted by silence, or the boot ROM left the bus to start the loader.
    case PacketOutcome::Accepted:
    case PacketOutcome::AcceptedBySilence:
    case PacketOutcome::GoneAfterSending:
    case PacketOutcome::Rejected:
    case PacketOutcome::LinkFailed: break;
  }
  observer.Log("Загрузка окончена.");
  file.Close();
  link->Close();
  return LoadOutcome::Finished;
}

}  // namespace vintrel
