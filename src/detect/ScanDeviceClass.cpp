#include "detect/ScanDeviceClass.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "detect/HardwareIds.h"
#include "detect/OneLine.h"

namespace vintrel {
namespace {

// A port name is shown as the entry's first word and logged on a line of its own: one with a
// blank or a control character would read as some other port than the one listed.
bool IsUsablePortName(const std::string& name) {
  return !name.empty() && std::none_of(name.begin(), name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

}  // namespace

std::vector<DetectedPort> ScanDeviceClass(DeviceSource& source, DeviceClass deviceClass) {
  std::vector<DetectedPort> found;
  auto devices = source.PresentDevices(deviceClass);
  if (!devices) return found;

  for (auto& port : *devices) {
    if (!IsUsablePortName(port.Port)) continue;
    port.Description = OneLine(std::move(port.Description));
    port.BootMode = IsBootMode(port.HardwareIds);
    for (auto& id : port.HardwareIds) id = OneLine(std::move(id));
    found.push_back(std::move(port));
  }
  return found;
}

}  // namespace vintrel
