#include "report/LoadLog.h"

#include <string>

#include "engine/Format.h"
#include "engine/HexDump.h"
#include "engine/LoaderFile.h"

namespace vintrel {
namespace {

std::string_view RejectedLine(PacketKind kind) {
  switch (kind) {
    case PacketKind::Header: return "Модем отверг пакет заголовка. Образ пакета:";
    case PacketKind::Data: return "Модем отверг пакет данных. Образ пакета:";
    case PacketKind::End: break;
  }
  return "Модем отверг пакет конца данных. Образ пакета:";
}

// Nothing the modem said, and no success either: the port is gone or no longer takes bytes.
std::string_view LinkLostLine(PacketKind kind) {
  switch (kind) {
    case PacketKind::Header:
      return "Связь с модемом потеряна при отправке пакета заголовка: порт закрыт или не принимает данные. Загрузка "
             "прервана.";
    case PacketKind::Data:
      return "Связь с модемом потеряна при отправке пакета данных: порт закрыт или не принимает данные. Загрузка "
             "прервана.";
    case PacketKind::End: break;
  }
  return "Связь с модемом потеряна при отправке пакета конца данных: порт закрыт или не принимает данные. Загрузка "
         "прервана.";
}

// A packet named in a sentence, after "к": its kind, number and block.
std::string ToPacket(const PacketRef& ref) {
  const std::string block = " блока " + std::to_string(ref.Block);
  switch (ref.Kind) {
    case PacketKind::Header: return "к пакету заголовка" + block;
    case PacketKind::Data: return "к пакету данных " + std::to_string(ref.Number) + block;
    case PacketKind::End: break;
  }
  return "к пакету конца данных" + block;
}

}  // namespace

void LoadLog::LoadStarting(const LoadRequest& request) { logPackets_ = request.LogPackets; }

void LoadLog::LoaderRefused(LoaderRefusal why, std::string_view path) {
  // No path or no file: the user picked nothing, or picked it away; nothing to say.
  if (why != LoaderRefusal::NotALoader) return;
  sink_("Файл " + FileNameOf(std::string(path)) + " не является загрузчиком usbloader.");
}

void LoadLog::LoaderRecognised() { sink_("Параметры загрузки:"); }

void LoadLog::LoaderRecordRead(int /*index*/, const LoaderBlock& record) {
  // Only the types the boot ROM loads are listed; the others are counted all the same.
  if (record.Type != 1 && record.Type != 2) return;
  sink_(Format("%.8x. %.8x %.8x %.8x", record.Type, record.Size, record.Address, record.Offset));
}

void LoadLog::LoaderTableRead(const BlockTable& table) {
  sink_("Найдено " + std::to_string(table.Count) + " блока(ов) для загрузки.");
  sink_("");
}

void LoadLog::PortOpening(std::string_view devicePath) {
  sink_("Пытаемся открыть устройство " + std::string(devicePath) + " ...");
}

void LoadLog::BlockStarting(int index, const LoaderBlock& block, const BlockProgress& /*progress*/) {
  sink_(Format("Загрузка блока %d, адрес=%08x, размер=%d", index, block.Address, block.Size));
}

void LoadLog::DataPacketStarting(const PacketRef& ref, std::uint32_t address) {
  if (!logPackets_) return;
  sink_(Format("Адрес: %08x, пакет# %d  размер: %d", address, ref.Number, ref.DataBytes));
}

void LoadLog::BlockDataSent(int block, std::uint32_t dataPackets) {
  sink_("Всего пакетов в блоке [" + std::to_string(block) + "]: " + std::to_string(dataPackets));
}

void LoadLog::Stopped(const LoadStop& stop) {
  switch (stop.Why) {
    case LoadStop::Reason::User: sink_("Загрузка остановлена по запросу пользователя."); return;
    case LoadStop::Reason::WentSilent: return;
    case LoadStop::Reason::LinkLost: sink_(LinkLostLine(stop.Packet.Kind)); return;
    case LoadStop::Reason::Rejected:
      sink_(RejectedLine(stop.Packet.Kind));
      sink_(HexDump(stop.Bytes));
      // The answer came while other packets waited for theirs too, and its timing fits them.
      for (const auto& other : stop.OrPackets) {
        sink_("Отказ мог относиться и " + ToPacket(other.Packet) + ", который тоже ждал ответа. Образ пакета:");
        sink_(HexDump(other.Bytes));
      }
      return;
  }
}

void LoadLog::Finished() { sink_("Загрузка окончена."); }

}  // namespace vintrel
