#include "link/PortFailureDetails.h"

namespace vintrel {
namespace {

// Fits every system; a platform may put its own in the port's result instead.
constexpr std::string_view kBusyAdvice =
    "Закройте программу, которая держит порт (терминал, другую копию Vintrel), и снова "
    "нажмите \"2. Load\".\n";

constexpr std::string_view kNoDeviceAdvice = "Проверьте, что модем подключён, и снова нажмите \"1. Detect\".\n";

constexpr std::string_view kNotASerialPortAdvice = "Нажмите \"1. Detect\" и выберите в списке последовательный порт.\n";

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string WhatWentWrong(PortStep step, std::string_view devicePath, PortFailure kind) {
  const std::string device = std::string(devicePath);
  switch (kind) {
    case PortFailure::PermissionDenied: return "Нет прав на доступ к устройству " + device + ".\n";
    case PortFailure::Busy: return "Устройство " + device + " занято другой программой.\n";
    case PortFailure::NoDevice: return "Устройство " + device + " не найдено: модем отключён или сменил порт.\n";
    case PortFailure::NotASerialPort: return "Устройство " + device + " не является последовательным портом.\n";
    case PortFailure::None:
    case PortFailure::Other: break;
  }
  return step == PortStep::Open ? "Не удалось открыть устройство " + device + ".\n"
                                : "Не удалось настроить порт " + device + ".\n";
}

std::string_view Advice(PortFailure kind) {
  switch (kind) {
    case PortFailure::Busy: return kBusyAdvice;
    case PortFailure::NoDevice: return kNoDeviceAdvice;
    case PortFailure::NotASerialPort: return kNotASerialPortAdvice;
    case PortFailure::PermissionDenied:
    case PortFailure::None:
    case PortFailure::Other: break;
  }
  return {};
}

}  // namespace

std::string PortFailureDetails(PortStep step, std::string_view devicePath, const PortResult& result) {
  std::string details = WhatWentWrong(step, devicePath, result.Kind);
  if (!result.Reason.empty()) details += "Сообщение системы: " + result.Reason + "\n";
  const std::string_view advice = result.Advice.empty() ? Advice(result.Kind) : std::string_view(result.Advice);
  if (!advice.empty()) details += "\n" + std::string(advice);
  return details;
}

std::string UnusablePortNameDetails(std::string_view portName) {
  if (portName.empty()) return "Порт не выбран.\n" + std::string(kNotASerialPortAdvice);
  return Quoted(portName) + " не является именем устройства.\n" + std::string(kNotASerialPortAdvice);
}

}  // namespace vintrel
