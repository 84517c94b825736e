#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "detect/DeviceSource.h"

// How SetupAPI's and the registry's answers become the detection's typed records. Plain C++ with
// no Windows header, so that the rules are tested on any system.
namespace vintrel {

// Registry value types, numbered as the Windows registry numbers them.
enum class RegistryType : std::uint32_t {
  None = 0,
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,        // REG_BINARY
  Number = 4,        // REG_DWORD
  MultiString = 7,   // REG_MULTI_SZ
};

// The platform's answer to reading one value of a device.
enum class ReadStatus {
  Ok,
  Failed,    // missing, or the read went wrong
  TooLarge,  // the value exists but needs more room than the platform was asked to give
};

// One value exactly as the platform delivered it: the bytes (terminating NULs included, as
// stored), their registry type and how the read went. Nothing here is trusted: the decoding
// applies its own size limit and never reads past `data`.
struct DeviceValue {
  ReadStatus status = ReadStatus::Failed;
  RegistryType type = RegistryType::None;
  std::vector<std::uint8_t> data;
};

// One present device of a class as read: its hardware key and the values the detection needs.
struct RegistryDevice {
  bool keyOpened = true;    // false: the device's hardware key could not be opened
  DeviceValue portName;     // "PortName" of the hardware key
  DeviceValue description;  // the device description property
  DeviceValue hardwareIds;  // the hardware-id property (a REG_MULTI_SZ when all is well)
  DeviceValue location;     // the location information property; optional
};

// Every value is read into a buffer of this size; a larger value counts as missing.
inline constexpr std::size_t kDeviceValueLimit = 256;

// What a load opens for a port name.
inline constexpr std::string_view kWin32DevicePrefix = "\\\\.\\";

// The value's bytes when the read succeeded and they fit the limit; nothing otherwise.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> UsableData(const DeviceValue& value);

// The text of `data` up to its first NUL, or all of it when there is none.
[[nodiscard]] std::string TextUpToNul(std::span<const std::uint8_t> data);

// Splits REG_MULTI_SZ data into its strings, in order, up to the first empty one. Reads only
// `data`; a last string that runs to the end without its NUL is still taken.
[[nodiscard]] std::vector<std::string> SplitHardwareIds(std::span<const std::uint8_t> data);

// The vendor and product of the first "USB\" id that names both ("USB\VID_12D1&PID_1443&...");
// nothing when none does.
struct UsbIds {
  std::uint16_t Vendor = 0;
  std::uint16_t Product = 0;
};
[[nodiscard]] std::optional<UsbIds> UsbIdsOf(const std::vector<std::string>& hardwareIds);

// The device as a port record; nothing when its port name or its hardware ids cannot be read.
// The port name's type is not checked (some drivers store it as binary); the description must
// be a REG_SZ, the ids a REG_MULTI_SZ.
[[nodiscard]] std::optional<DetectedPort> DecodeDevice(const RegistryDevice& device);

// A portless USB device from its hardware-id value; nothing when that cannot be read.
[[nodiscard]] std::optional<PortlessDevice> DecodePortless(const DeviceValue& hardwareIds);

}  // namespace vintrel
