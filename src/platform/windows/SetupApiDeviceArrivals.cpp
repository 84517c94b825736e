#include "windows/SetupApiDeviceArrivals.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "windows/RegistryValues.h"

namespace vintrel {
namespace {

struct DeviceSetDeleter {
  void operator()(void* set) const { SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};
using DeviceSet = std::unique_ptr<void, DeviceSetDeleter>;

struct PresentDevice {
  std::string Instance;  // the device instance id: the same device keeps it when it comes back
  UsbArrivalIds Ids;
};

std::optional<std::string> TextProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, DWORD wantedType) {
  std::array<BYTE, kDeviceValueLimit> buffer{};
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, buffer.data(), kDeviceValueLimit, &size) ||
      type != wantedType) {
    return std::nullopt;
  }
  // Kept whole, the NULs of a list included.
  return std::string(reinterpret_cast<const char*>(buffer.data()), std::min<DWORD>(size, kDeviceValueLimit));
}

// The USB devices present at `location` now.
std::vector<PresentDevice> DevicesAt(const std::string& location) {
  std::vector<PresentDevice> found;
  const HDEVINFO raw = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (raw == INVALID_HANDLE_VALUE) return found;
  const DeviceSet set(raw);
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(raw, index, &device)) break;
    const auto place = TextProperty(raw, device, SPDRP_LOCATION_INFORMATION, REG_SZ);
    if (!place || std::string_view(place->c_str()) != location) continue;
    const auto hardwareIds = TextProperty(raw, device, SPDRP_HARDWAREID, REG_MULTI_SZ);
    if (!hardwareIds) continue;
    const auto ids = UsbIdsOf(
        SplitHardwareIds(std::span(reinterpret_cast<const std::uint8_t*>(hardwareIds->data()), hardwareIds->size())));
    if (!ids) continue;
    std::array<char, 512> instance{};
    if (!SetupDiGetDeviceInstanceIdA(raw, &device, instance.data(), static_cast<DWORD>(instance.size()), nullptr)) {
      continue;
    }
    found.push_back({instance.data(), UsbArrivalIds{ids->Vendor, ids->Product}});
  }
  return found;
}

}  // namespace

SetupApiDeviceArrivals::SetupApiDeviceArrivals() : stopEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

SetupApiDeviceArrivals::~SetupApiDeviceArrivals() {
  Stop();
  if (stopEvent_ != nullptr) CloseHandle(stopEvent_);
}

bool SetupApiDeviceArrivals::Watch(const std::string& location, Arrived arrived) {
  if (stopEvent_ == nullptr || thread_.joinable() || location.empty() || !arrived) return false;
  // What is there now is no arrival; the first look is taken before this returns.
  std::set<std::string> before;
  for (const PresentDevice& device : DevicesAt(location)) before.insert(device.Instance);
  thread_ =
      std::thread([stop = stopEvent_, location, arrived = std::move(arrived), before = std::move(before)]() mutable {
        while (WaitForSingleObject(stop, kScanIntervalMs) == WAIT_TIMEOUT) {
          std::set<std::string> now;
          for (const PresentDevice& device : DevicesAt(location)) {
            now.insert(device.Instance);
            if (!before.contains(device.Instance)) arrived(device.Ids);
          }
          before = std::move(now);
        }
      });
  return true;
}

void SetupApiDeviceArrivals::Stop() {
  if (!thread_.joinable()) return;
  SetEvent(stopEvent_);
  thread_.join();
}

}  // namespace vintrel
