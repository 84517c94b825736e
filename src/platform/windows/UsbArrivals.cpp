#include "UsbArrivals.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "windows/SetupApiDevices.h"
#include "windows/Win32Error.h"

namespace vintrel {
namespace {

using Clock = std::chrono::steady_clock;

// After the device: how long its first serial port may take (the driver installs and starts),
// and how long further ports of other functions may trail the last one.
constexpr auto kFirstPortWait = std::chrono::milliseconds(1500);
constexpr auto kMorePortsWait = std::chrono::milliseconds(300);
// How often the ports are looked for meanwhile.
constexpr DWORD kPortLookMs = 100;

DWORD MsUntil(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

}  // namespace

UsbArrivals::UsbArrivals() : arrived_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  if (arrived_ == nullptr) {
    error_ = "cannot watch the USB devices: CreateEvent: " + SystemMessage(GetLastError());
    return;
  }
  // The devices here now are no arrivals.
  const auto devices = PresentUsbDevices();
  if (!devices) {
    error_ = "cannot list the USB devices: " + SystemMessage(GetLastError());
    return;
  }
  for (const PresentUsbDevice& device : *devices) present_.insert(device.Instance);
  looks_ = std::make_unique<DeviceLookThread>(std::vector<GUID>{kUsbDeviceInterface}, [this] { Look(); });
  if (!looks_->Ok()) error_ = looks_->Error();
}

UsbArrivals::~UsbArrivals() {
  looks_.reset();
  if (arrived_ != nullptr) CloseHandle(arrived_);
}

void UsbArrivals::Look() {
  const auto devices = PresentUsbDevices();
  if (!devices) return;  // a failed look says nothing of what went
  const std::lock_guard lock(mutex_);
  std::set<std::string> now;
  bool any = false;
  for (const PresentUsbDevice& device : *devices) {
    now.insert(device.Instance);
    // A composite device's functions come with it; the device is the arrival.
    if (present_.contains(device.Instance) || device.Interface) continue;
    arrivals_.push_back({device.Instance, device.Location, device.Ids});
    any = true;
  }
  present_ = std::move(now);
  if (any) SetEvent(arrived_);
}

UsbArrivalWait UsbArrivals::WaitAt(const std::string& location, std::uint32_t timeoutMs, const StopSignals& stops) {
  if (!Ok() || location.empty()) return {};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const HANDLE events[] = {stops.StopEvent(), arrived_};
  std::optional<Arrived> arrival;
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      const auto it =
          std::find_if(arrivals_.begin(), arrivals_.end(), [&](const Arrived& a) { return a.Location == location; });
      if (it != arrivals_.end()) {
        arrival = *it;
        arrivals_.erase(it);
      }
    }
    if (arrival) break;
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, MsUntil(deadline));
    if (woke == WAIT_OBJECT_0) return UsbArrivalWait{std::nullopt, true, false};
    if (woke == WAIT_OBJECT_0 + 1) continue;
    if (woke == WAIT_TIMEOUT) return {};
    return UsbArrivalWait{std::nullopt, false, true};
  }
  // The device is here; its ports may trail it. A stop now still tells of the device.
  UsbArrivalWait result{UsbArrival{location, arrival->Ids.VendorId, arrival->Ids.ProductId, {}}, false, false};
  auto portsBy = Clock::now() + kFirstPortWait;
  for (;;) {
    auto ports = PortsOfDevice(arrival->Instance);
    if (ports.size() > result.Arrival->Ports.size()) portsBy = Clock::now() + kMorePortsWait;
    result.Arrival->Ports = std::move(ports);
    if (Clock::now() >= portsBy) return result;
    if (WaitForSingleObject(stops.StopEvent(), std::min(kPortLookMs, MsUntil(portsBy))) != WAIT_TIMEOUT) {
      result.Stopped = true;
      return result;
    }
  }
}

}  // namespace vintrel
