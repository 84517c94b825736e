#include "UsbArrivals.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "detect/DeviceArrivals.h"
#include "windows/DeviceLookThread.h"
#include "windows/SetupApiDevices.h"
#include "windows/StopSignals.h"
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

// The devices at the last look and the arrivals not yet taken, filled by the look thread.
struct UsbArrivals::Impl {
  struct Arrived {
    std::string Instance;
    std::string Location;
    UsbArrivalIds Ids;
  };

  HANDLE ArrivedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto reset: a look found arrivals
  std::mutex Mutex;
  std::set<std::string> Present;            // instance ids at the last look
  std::vector<Arrived> Arrivals;            // since the construction, not yet taken
  std::unique_ptr<DeviceLookThread> Looks;  // last: its looks use the members above

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    Looks.reset();
    if (ArrivedEvent != nullptr) CloseHandle(ArrivedEvent);
  }

  void Look();
};

UsbArrivals::UsbArrivals() : impl_(std::make_unique<Impl>()) {
  if (impl_->ArrivedEvent == nullptr) {
    error_ = "cannot watch the USB devices: CreateEvent: " + SystemMessage(GetLastError());
    return;
  }
  // The devices here now are no arrivals.
  const auto devices = PresentUsbDevices();
  if (!devices) {
    error_ = "cannot list the USB devices: " + SystemMessage(GetLastError());
    return;
  }
  for (const PresentUsbDevice& device : *devices) impl_->Present.insert(device.Instance);
  impl_->Looks = std::make_unique<DeviceLookThread>(std::vector<GUID>{kUsbDeviceInterface},
                                                    [impl = impl_.get()] { impl->Look(); });
  if (!impl_->Looks->Ok()) error_ = impl_->Looks->Error();
}

UsbArrivals::~UsbArrivals() = default;

bool UsbArrivals::Ok() const { return impl_->Looks != nullptr && impl_->Looks->Ok(); }

void UsbArrivals::Impl::Look() {
  const auto devices = PresentUsbDevices();
  if (!devices) return;  // a failed look says nothing of what went
  const std::lock_guard lock(Mutex);
  std::set<std::string> now;
  bool any = false;
  for (const PresentUsbDevice& device : *devices) {
    now.insert(device.Instance);
    // A composite device's functions come with it; the device is the arrival.
    if (Present.contains(device.Instance) || device.Interface) continue;
    Arrivals.push_back({device.Instance, device.Location, device.Ids});
    any = true;
  }
  Present = std::move(now);
  if (any) SetEvent(ArrivedEvent);
}

UsbArrivalWait UsbArrivals::WaitAt(const std::string& location, std::uint32_t timeoutMs, const StopSignals& stops) {
  if (!Ok() || location.empty()) return {};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const HANDLE events[] = {stops.StopEvent(), impl_->ArrivedEvent};
  std::optional<Impl::Arrived> arrival;
  for (;;) {
    {
      const std::lock_guard lock(impl_->Mutex);
      auto& arrivals = impl_->Arrivals;
      const auto it = std::find_if(arrivals.begin(), arrivals.end(),
                                   [&](const Impl::Arrived& a) { return a.Location == location; });
      if (it != arrivals.end()) {
        arrival = *it;
        arrivals.erase(it);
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
