#include "engine/LoadCommand.h"

#include <algorithm>
#include <string>

#include "engine/Format.h"
#include "engine/HexDump.h"
#include "engine/LoaderFile.h"
#include "engine/LoaderImage.h"
#include "engine/Packets.h"
#include "engine/SendPacket.h"
#include "link/Controls.h"
#include "link/SerialLink.h"

namespace vintrel {
namespace {

enum class PacketKind { Header, Data, End };

// Logs why the transfer stops after this packet, or nothing when it goes on.
[[nodiscard]] bool Stopped(PacketOutcome outcome, PacketKind kind, std::span<const std::uint8_t> packet,
                           Controls& controls) {
  if (outcome == PacketOutcome::Accepted) return false;
  if (outcome == PacketOutcome::Rejected) {
    switch (kind) {
      case PacketKind::Header: controls.AppendLog("Модем отверг пакет заголовка. Образ пакета:"); break;
      case PacketKind::Data: controls.AppendLog("Модем отверг пакет данных. Образ пакета:"); break;
      case PacketKind::End: controls.AppendLog("Модем отверг пакет конца данных. Образ пакета:"); break;
    }
    controls.AppendLog(HexDump(packet));
    return true;
  }
  // The port is gone or no longer takes bytes: nothing the modem said, and no success either.
  switch (kind) {
    case PacketKind::Header:
      controls.AppendLog("Связь с модемом потеряна при отправке пакета заголовка: порт закрыт или не принимает данные. Загрузка прервана.");
      break;
    case PacketKind::Data:
      controls.AppendLog("Связь с модемом потеряна при отправке пакета данных: порт закрыт или не принимает данные. Загрузка прервана.");
      break;
    case PacketKind::End:
      controls.AppendLog("Связь с модемом потеряна при отправке пакета конца данных: порт закрыт или не принимает данные. Загрузка прервана.");
      break;
  }
  return true;
}

}  // namespace

void LoadCommand(Controls& controls, SerialPort& port, Clock& clock) {
  const auto table = ReadLoaderImage(controls);
  if (!table) return;
  if (controls.PortCount() == 0) return;

  auto link = SerialLink::Open(port, controls, controls.PortAt(controls.SelectedPort()));
  if (!link) return;
  // Declared after the link so that every way out closes the file first, then the port.
  LoaderFile file(controls.LoaderPath());

  HeaderPacket header = NewHeaderPacket();
  DataPacket data = NewDataPacket();
  EndPacket end = NewEndPacket();
  const auto keepResponsive = [&controls] { controls.KeepResponsive(); };
  const bool logPackets = controls.LogPackets();

  for (int k = 0; k < table->Count; ++k) {
    const LoaderBlock& block = table->Blocks[static_cast<std::size_t>(k)];
    controls.AppendLog(Format("Загрузка блока %d, адрес=%08x, размер=%d", k, block.Address, block.Size));
    controls.SetProgressPosition(0);
    controls.SetProgressMax(static_cast<int>(block.Size >> 10));
    controls.KeepResponsive();
    file.Seek(block.Offset);

    FillHeader(header, block.Type, block.Size, block.Address);
    if (Stopped(SendPacket(&*link, header, clock, keepResponsive), PacketKind::Header, header, controls)) return;

    // 64-bit position: a size near 4 GiB must not wrap it back below the size.
    std::uint32_t number = kFirstDataNumber;
    for (std::uint64_t p = 0; p < block.Size; p += kMaxData) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxData, block.Size - p));
      if (logPackets) {
        controls.AppendLog(Format("Адрес: %08x, пакет# %d  размер: %d",
                                  static_cast<std::uint32_t>(block.Address + p), number, n));
      }
      controls.StepProgress(1);
      file.ReadExact(DataPayload(data, n));
      NumberPacket(data, number);
      ++number;
      const auto packet = DataPacketBytes(data, n);
      if (Stopped(SendPacket(&*link, packet, clock, keepResponsive), PacketKind::Data, packet, controls)) return;
      controls.KeepResponsive();
    }
    controls.AppendLog("Всего пакетов в блоке [" + std::to_string(k) + "]: " + std::to_string(number - 1));

    NumberPacket(end, number);
    if (Stopped(SendPacket(&*link, end, clock, keepResponsive), PacketKind::End, end, controls)) return;
  }
  controls.AppendLog("Загрузка окончена.");
  file.Close();
  link->Close();
}

}  // namespace vintrel
