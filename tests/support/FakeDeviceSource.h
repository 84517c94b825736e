#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/DeviceSource.h"

namespace vintrel::test {

// Delivers fixed device tables; a class set to nullopt behaves as a device set that cannot
// be obtained.
class FakeDeviceSource : public DeviceSource {
 public:
  std::optional<std::vector<PresentDevice>> PresentDevices(DeviceClass deviceClass) override;
  std::vector<DeviceValue> PortlessDevices() override { return portless; }
  std::vector<std::string> PortlessAdvice() const override { return advice; }

  std::optional<std::vector<PresentDevice>> modems = std::vector<PresentDevice>{};
  std::optional<std::vector<PresentDevice>> ports = std::vector<PresentDevice>{};
  std::vector<DeviceValue> portless;
  std::vector<std::string> advice;
  std::vector<DeviceClass> asked;  // the classes in the order they were asked for
};

// Values as a registry read delivers them.
DeviceValue Sz(std::string_view text);                           // REG_SZ, text and its NUL
DeviceValue MultiSz(std::initializer_list<std::string_view> strings);  // each with NUL, then NUL
DeviceValue Raw(RegistryType type, std::string_view bytes);      // exactly these bytes
DeviceValue Failed();
DeviceValue TooLarge();

// A readable device: port name, description and hardware ids.
PresentDevice Device(std::string_view portName, std::string_view description,
                     std::initializer_list<std::string_view> hardwareIds);

}  // namespace vintrel::test
