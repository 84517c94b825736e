#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vintrel {

// The two device setup classes that hold serial ports, in the order they are scanned.
enum class DeviceClass { Modem, Ports };

// Registry value types, numbered as the Windows registry numbers them.
enum class RegistryType : std::uint32_t {
  None = 0,
  String = 1,          // REG_SZ
  ExpandString = 2,    // REG_EXPAND_SZ
  Binary = 3,          // REG_BINARY
  Number = 4,          // REG_DWORD
  MultiString = 7,     // REG_MULTI_SZ
};

// The platform's answer to reading one value of a device.
enum class ReadStatus {
  Ok,
  Failed,    // missing, or the read went wrong
  TooLarge,  // the value exists but needs more room than the platform was asked to give
};

// One value exactly as the platform delivered it: the bytes (terminating NULs included, as
// stored), their registry type and how the read went. Nothing here is trusted: the detection
// applies its own size limit and never reads past `data`.
struct DeviceValue {
  ReadStatus status = ReadStatus::Failed;
  RegistryType type = RegistryType::None;
  std::vector<std::uint8_t> data;
};

// One present device of a class: its hardware key and the three values the detection reads.
struct PresentDevice {
  bool keyOpened = true;  // false: the device's hardware key could not be opened
  DeviceValue portName;     // "PortName" of the hardware key
  DeviceValue description;  // the device description property
  DeviceValue hardwareIds;  // the hardware-id property (a REG_MULTI_SZ when all is well)
};

// For one device setup class, the present devices with their port name, description and
// hardware-id data as the platform gives them.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;

  // The present devices of the class in the platform's enumeration order, or nothing when the
  // class's device set cannot be obtained. The order must be stable from one call to the next.
  [[nodiscard]] virtual std::optional<std::vector<PresentDevice>> PresentDevices(DeviceClass deviceClass) = 0;

  // Present USB devices that own no serial port, each as its hardware-id data (REG_MULTI_SZ
  // bytes). Lets the detection say so when a modem in boot mode is plugged in but no driver
  // gave it a port. A platform that cannot tell returns none.
  [[nodiscard]] virtual std::vector<DeviceValue> PortlessDevices() { return {}; }

  // What the user can do about such a device on this platform, as log lines (UTF-8).
  [[nodiscard]] virtual std::vector<std::string> PortlessAdvice() const { return {}; }
};

}  // namespace vintrel
