#include "window/ModemReturnLine.h"

#include "engine/Format.h"

namespace vintrel {

std::optional<std::string> ModemReturnLine(const ModemReturn& judged) {
  // Seconds with one decimal, in the log's Russian style: "2,3 с".
  const std::uint32_t seconds = judged.AfterMs / 1000;
  const std::uint32_t tenths = judged.AfterMs % 1000 / 100;
  switch (judged.Verdict) {
    case ReturnVerdict::BackInBootMode:
      return Format(
          "Модем вернулся как USB-устройство %.4x:%.4x через %d,%d с: он снова в режиме загрузки, "
          "загрузчик не запустился.",
          judged.Ids.VendorId, judged.Ids.ProductId, seconds, tenths);
    case ReturnVerdict::LoaderStarted:
      return Format("Модем вернулся как USB-устройство %.4x:%.4x через %d,%d с: загрузчик работает.",
                    judged.Ids.VendorId, judged.Ids.ProductId, seconds, tenths);
    case ReturnVerdict::NothingCame:
      return Format("Модем не вернулся на шину USB за %d с.",
                    std::chrono::duration_cast<std::chrono::seconds>(kModemReturnWait).count());
    case ReturnVerdict::CannotWatch:
    case ReturnVerdict::Stopped: break;
  }
  return std::nullopt;
}

}  // namespace vintrel
