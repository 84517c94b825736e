#include "window/ModemReturn.h"

#include "engine/Format.h"

namespace vintrel {
namespace {

// The boot ROM's own ids: the modem came back still waiting for a loader.
constexpr std::uint16_t kBootVendorId = 0x12D1;
constexpr std::uint16_t kBootProductId = 0x1443;

}  // namespace

std::string ModemReturnedLine(const UsbArrivalIds& ids, std::uint32_t afterMs) {
  // Seconds with one decimal, in the log's Russian style: "2,3 с".
  const std::uint32_t seconds = afterMs / 1000;
  const std::uint32_t tenths = afterMs % 1000 / 100;
  if (ids.VendorId == kBootVendorId && ids.ProductId == kBootProductId) {
    return Format(
        "Модем вернулся как USB-устройство %.4x:%.4x через %d,%d с: он снова в режиме загрузки, "
        "загрузчик не запустился.",
        ids.VendorId, ids.ProductId, seconds, tenths);
  }
  return Format("Модем вернулся как USB-устройство %.4x:%.4x через %d,%d с: загрузчик работает.", ids.VendorId,
                ids.ProductId, seconds, tenths);
}

std::string ModemNotReturnedLine() {
  return Format("Модем не вернулся на шину USB за %d с.",
                std::chrono::duration_cast<std::chrono::seconds>(kModemReturnWait).count());
}

}  // namespace vintrel
