#include "windows/SetupApiDeviceSource.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <array>
#include <memory>

#include "SystemServices.h"
#include "windows/RegistryValues.h"

namespace vintrel {
namespace {

// Each value is read into a buffer of this size; a larger one counts as too large.
constexpr DWORD kValueBufferSize = kDeviceValueLimit;

constexpr GUID kModemClass = {0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

struct DeviceSetDeleter {
  void operator()(void* set) const { SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};
using DeviceSet = std::unique_ptr<void, DeviceSetDeleter>;

struct KeyDeleter {
  void operator()(HKEY__* key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<HKEY__, KeyDeleter>;

DeviceSet OpenSet(const GUID* setupClass, const char* enumerator, DWORD flags) {
  const HDEVINFO set = SetupDiGetClassDevsA(setupClass, enumerator, nullptr, flags);
  return DeviceSet(set == INVALID_HANDLE_VALUE ? nullptr : set);
}

Key OpenHardwareKey(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  return Key(key == INVALID_HANDLE_VALUE ? nullptr : key);
}

DeviceValue ReadPortName(HKEY key) {
  std::array<BYTE, kValueBufferSize> buffer{};
  DWORD type = REG_NONE;
  DWORD size = kValueBufferSize;
  const LSTATUS status = RegQueryValueExA(key, "PortName", nullptr, &type, buffer.data(), &size);
  DeviceValue value;
  if (status == ERROR_MORE_DATA) {
    value.status = ReadStatus::TooLarge;
    return value;
  }
  if (status != ERROR_SUCCESS) return value;
  value.status = ReadStatus::Ok;
  value.type = static_cast<RegistryType>(type);
  value.data.assign(buffer.begin(), buffer.begin() + std::min<DWORD>(size, kValueBufferSize));
  return value;
}

DeviceValue ReadProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  std::array<BYTE, kValueBufferSize> buffer{};
  DWORD type = REG_NONE;
  DWORD size = 0;
  DeviceValue value;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, buffer.data(), kValueBufferSize, &size)) {
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) value.status = ReadStatus::TooLarge;
    return value;
  }
  value.status = ReadStatus::Ok;
  value.type = static_cast<RegistryType>(type);
  value.data.assign(buffer.begin(), buffer.begin() + std::min<DWORD>(size, kValueBufferSize));
  return value;
}

}  // namespace

std::optional<std::vector<DetectedPort>> SetupApiDeviceSource::PresentDevices(DeviceClass deviceClass) {
  const GUID* setupClass = deviceClass == DeviceClass::Modem ? &kModemClass : &kPortsClass;
  const DeviceSet set = OpenSet(setupClass, nullptr, DIGCF_PRESENT);
  if (!set) return std::nullopt;
  std::vector<DetectedPort> devices;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set.get(), index, &device)) break;
    RegistryDevice present;
    if (const Key key = OpenHardwareKey(set.get(), device)) {
      present.portName = ReadPortName(key.get());
    } else {
      present.keyOpened = false;
    }
    present.description = ReadProperty(set.get(), device, SPDRP_DEVICEDESC);
    present.hardwareIds = ReadProperty(set.get(), device, SPDRP_HARDWAREID);
    present.location = ReadProperty(set.get(), device, SPDRP_LOCATION_INFORMATION);
    if (auto port = DecodeDevice(present)) devices.push_back(std::move(*port));
  }
  return devices;
}

std::vector<PortlessDevice> SetupApiDeviceSource::PortlessDevices() {
  // Every present USB device, of any class, whose hardware key names no port.
  const DeviceSet set = OpenSet(nullptr, "USB", DIGCF_ALLCLASSES | DIGCF_PRESENT);
  std::vector<PortlessDevice> portless;
  if (!set) return portless;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set.get(), index, &device)) break;
    const Key key = OpenHardwareKey(set.get(), device);
    if (key && ReadPortName(key.get()).status == ReadStatus::Ok) continue;
    if (auto ids = DecodePortless(ReadProperty(set.get(), device, SPDRP_HARDWAREID)))
      portless.push_back(std::move(*ids));
  }
  return portless;
}

std::vector<std::string> SetupApiDeviceSource::PortlessAdvice(std::string_view lookAgain) const {
  return {
      "Ни один драйвер не создал для него COM-порт. Установите драйвер USB-serial для устройства "
      "USB\\VID_12D1&PID_1443 (в Диспетчере устройств: \"Обновить драйвер\"),",
      "затем снова " + std::string(lookAgain) + ".",
  };
}

std::unique_ptr<DeviceSource> MakeSystemDeviceSource() { return std::make_unique<SetupApiDeviceSource>(); }

}  // namespace vintrel
