#include "support/RegistryDeviceSource.h"

#include <utility>

namespace vintrel::test {

std::optional<std::vector<DetectedPort>> RegistryDeviceSource::PresentDevices(DeviceClass deviceClass) {
  asked.push_back(deviceClass);
  const auto& devices = deviceClass == DeviceClass::Modem ? modems : ports;
  if (!devices) return std::nullopt;
  std::vector<DetectedPort> found;
  for (const auto& device : *devices) {
    if (auto port = DecodeDevice(device)) found.push_back(std::move(*port));
  }
  return found;
}

std::vector<PortlessDevice> RegistryDeviceSource::PortlessDevices() {
  std::vector<PortlessDevice> found;
  for (const auto& value : portless) {
    if (auto device = DecodePortless(value)) found.push_back(std::move(*device));
  }
  return found;
}

DeviceValue Raw(RegistryType type, std::string_view bytes) {
  return DeviceValue{ReadStatus::Ok, type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

DeviceValue Sz(std::string_view text) {
  auto value = Raw(RegistryType::String, text);
  value.data.push_back(0);
  return value;
}

DeviceValue MultiSz(std::initializer_list<std::string_view> strings) {
  DeviceValue value{ReadStatus::Ok, RegistryType::MultiString, {}};
  for (const auto s : strings) {
    value.data.insert(value.data.end(), s.begin(), s.end());
    value.data.push_back(0);
  }
  value.data.push_back(0);
  return value;
}

DeviceValue Failed() { return DeviceValue{ReadStatus::Failed, RegistryType::None, {}}; }

DeviceValue TooLarge() { return DeviceValue{ReadStatus::TooLarge, RegistryType::None, {}}; }

RegistryDevice RegistryEntry(std::string_view portName, std::string_view description,
                             std::initializer_list<std::string_view> hardwareIds) {
  RegistryDevice device;
  device.portName = Sz(portName);
  device.description = Sz(description);
  device.hardwareIds = MultiSz(hardwareIds);
  return device;
}

}  // namespace vintrel::test
