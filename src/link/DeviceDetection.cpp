#include "link/DeviceDetection.h"

#include <algorithm>
#include <string>

#include "link/Controls.h"
#include "link/DeviceSource.h"
#include "link/DeviceValueText.h"
#include "link/HardwareIds.h"
#include "link/ScanDeviceClass.h"

namespace vintrel {
namespace {

constexpr std::string_view kIdIndent = "        ";

// Only a to z change: entry texts may hold UTF-8, which a locale-aware upper-casing could
// mangle, and the words looked for are ASCII.
std::string AsciiUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

// A modem in boot mode that no driver gave a port would otherwise vanish without a word.
void ReportPortlessBootDevices(Controls& controls, DeviceSource& source) {
  bool found = false;
  for (const auto& value : source.PortlessDevices()) {
    const auto data = UsableData(value);
    if (!data || value.type != RegistryType::MultiString) continue;
    const auto ids = SplitHardwareIds(*data);
    if (!IsBootMode(ids)) continue;
    found = true;
    controls.AppendLog("Найден модем в режиме загрузки, но последовательного порта у него нет:");
    for (const auto& id : ids) controls.AppendLog(std::string(kIdIndent) + OneLine(id));
  }
  if (!found) return;
  for (const auto& line : source.PortlessAdvice()) controls.AppendLog(line);
}

}  // namespace

void PreselectPort(Controls& controls) {
  for (int i = 0; i < controls.PortCount(); ++i) {
    const auto text = AsciiUpper(controls.PortAt(i));
    if (text.find("BOOT_3G") != std::string::npos || text.find("MODEM") != std::string::npos) {
      controls.SelectPort(i);
      return;
    }
  }
}

void DetectPorts(Controls& controls, DeviceSource& source) {
  controls.ClearPortList();
  controls.AppendLog("Поиск устройств:\r\n");
  ScanDeviceClass(controls, source, DeviceClass::Modem);
  ScanDeviceClass(controls, source, DeviceClass::Ports);
  ReportPortlessBootDevices(controls, source);
  PreselectPort(controls);
  controls.AppendLog("");
}

}  // namespace vintrel
