#include "windows/SetupApiDeviceArrivals.h"

#include <set>
#include <utility>
#include <vector>

#include "windows/SetupApiDevices.h"

namespace vintrel {
namespace {

// The USB devices at `location` now; none when they cannot be listed.
std::vector<PresentUsbDevice> DevicesAt(const std::string& location) {
  return PresentUsbDevices(&location).value_or(std::vector<PresentUsbDevice>{});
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
  for (const PresentUsbDevice& device : DevicesAt(location)) before.insert(device.Instance);
  thread_ =
      std::thread([stop = stopEvent_, location, arrived = std::move(arrived), before = std::move(before)]() mutable {
        while (WaitForSingleObject(stop, kScanIntervalMs) == WAIT_TIMEOUT) {
          std::set<std::string> now;
          for (const PresentUsbDevice& device : DevicesAt(location)) {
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
