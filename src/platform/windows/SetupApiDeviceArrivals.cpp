#include "windows/SetupApiDeviceArrivals.h"

#include <utility>

#include "windows/DeviceLookThread.h"
#include "windows/SetupApiDevices.h"

namespace vintrel {
namespace {

using Clock = std::chrono::steady_clock;

// After the device: how long its first serial port may take (the driver installs and starts),
// and how long further ports of other functions may trail the last one.
constexpr auto kFirstPortWait = std::chrono::milliseconds(1500);
constexpr auto kMorePortsWait = std::chrono::milliseconds(300);

}  // namespace

SetupApiDeviceArrivals::SetupApiDeviceArrivals() = default;

SetupApiDeviceArrivals::~SetupApiDeviceArrivals() { Stop(); }

bool SetupApiDeviceArrivals::Watch(const std::string& location, Told told) {
  if (looks_ || location.empty() || !told) return false;
  // What is there now is no arrival; the first look is taken before this returns.
  const auto devices = PresentUsbDevices(&location);
  if (!devices) return false;
  for (const PresentUsbDevice& device : *devices) present_.insert(device.Instance);
  location_ = location;
  told_ = std::move(told);
  looks_ = std::make_unique<DeviceLookThread>(std::vector<GUID>{kUsbDeviceInterface}, [this] { Look(); });
  if (looks_->Ok()) return true;
  looks_.reset();
  return false;
}

void SetupApiDeviceArrivals::Stop() { looks_.reset(); }

void SetupApiDeviceArrivals::Look() {
  const auto devices = PresentUsbDevices(&location_);
  if (!devices) return;  // a failed look says nothing of what went
  std::set<std::string> now;
  for (const PresentUsbDevice& device : *devices) {
    now.insert(device.Instance);
    if (present_.contains(device.Instance) || device.Interface) continue;
    if (!portsOf_.empty()) told_({PlaceNews::Kind::Ports, {}, std::move(ports_)});  // of the one before
    told_({PlaceNews::Kind::Arrived, device.Ids, {}});
    portsOf_ = device.Instance;
    ports_.clear();
    portsBy_ = Clock::now() + kFirstPortWait;
  }
  present_ = std::move(now);
  if (portsOf_.empty()) return;
  auto ports = PortsOfDevice(portsOf_);
  if (ports.size() > ports_.size()) portsBy_ = Clock::now() + kMorePortsWait;
  ports_ = std::move(ports);
  if (Clock::now() < portsBy_) return;
  told_({PlaceNews::Kind::Ports, {}, std::move(ports_)});
  portsOf_.clear();
  ports_.clear();
}

}  // namespace vintrel
