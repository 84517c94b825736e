#include "link/ScanDeviceClass.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/DeviceValueText.h"
#include "link/HardwareIds.h"

namespace vintrel {
namespace {

constexpr std::size_t kMinPortNameBytes = 2;  // one character and its NUL
constexpr std::string_view kSeparator = " - ";
constexpr std::string_view kBootTag = " [BOOT_3G]";

// The link opens the entry's first word, so a name with a blank or a control character would
// open some other port than the one listed: such a device has no usable port name.
bool IsUsablePortName(const std::string& name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
  });
}

std::optional<std::string> PortNameOf(const PresentDevice& device) {
  if (!device.keyOpened) return std::nullopt;
  const auto data = UsableData(device.portName);
  if (!data || data->size() < kMinPortNameBytes) return std::nullopt;
  auto name = TextUpToNul(*data);
  if (!IsUsablePortName(name)) return std::nullopt;
  return name;
}

std::string DescriptionOf(const PresentDevice& device) {
  const auto data = UsableData(device.description);
  if (!data || device.description.type != RegistryType::String) return {};
  return OneLine(TextUpToNul(*data));
}

std::optional<std::vector<std::string>> HardwareIdsOf(const PresentDevice& device) {
  const auto data = UsableData(device.hardwareIds);
  if (!data || device.hardwareIds.type != RegistryType::MultiString) return std::nullopt;
  return SplitHardwareIds(*data);
}

}  // namespace

std::vector<DetectedPort> ScanDeviceClass(DeviceSource& source, DeviceClass deviceClass) {
  std::vector<DetectedPort> found;
  const auto devices = source.PresentDevices(deviceClass);
  if (!devices) return found;

  for (const auto& device : *devices) {
    const auto portName = PortNameOf(device);
    if (!portName) continue;
    const auto ids = HardwareIdsOf(device);
    if (!ids) continue;

    DetectedPort port;
    port.Port = *portName;
    port.Description = DescriptionOf(device);
    port.BootMode = IsBootMode(*ids);
    port.Entry = port.Port;
    port.Entry += kSeparator;
    port.Entry += port.Description;
    if (port.BootMode) port.Entry += kBootTag;
    for (const auto& id : *ids) port.HardwareIds.push_back(OneLine(id));
    found.push_back(std::move(port));
  }
  return found;
}

}  // namespace vintrel
