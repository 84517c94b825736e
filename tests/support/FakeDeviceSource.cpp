#include "support/FakeDeviceSource.h"

namespace vintrel::test {

std::optional<std::vector<PresentDevice>> FakeDeviceSource::PresentDevices(DeviceClass deviceClass) {
  asked.push_back(deviceClass);
  return deviceClass == DeviceClass::Modem ? modems : ports;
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

PresentDevice Device(std::string_view portName, std::string_view description,
                     std::initializer_list<std::string_view> hardwareIds) {
  return PresentDevice{true, Sz(portName), Sz(description), MultiSz(hardwareIds)};
}

}  // namespace vintrel::test
