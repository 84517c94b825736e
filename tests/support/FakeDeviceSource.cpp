#include "support/FakeDeviceSource.h"

namespace vintrel::test {

std::optional<std::vector<DetectedPort>> FakeDeviceSource::PresentDevices(DeviceClass deviceClass) {
  asked.push_back(deviceClass);
  return deviceClass == DeviceClass::Modem ? modems : ports;
}

DetectedPort Device(std::string_view portName, std::string_view description,
                    std::initializer_list<std::string_view> hardwareIds) {
  DetectedPort port;
  port.Port = std::string(portName);
  port.DevicePath = "/dev/" + port.Port;
  port.Description = std::string(description);
  for (const auto id : hardwareIds) port.HardwareIds.emplace_back(id);
  return port;
}

DetectedPort ListedPort(std::string_view portName, std::string_view description, bool bootMode) {
  DetectedPort port = Device(portName, description, {});
  port.BootMode = bootMode;
  return port;
}

}  // namespace vintrel::test
