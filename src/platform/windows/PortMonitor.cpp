#include "PortMonitor.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "windows/SetupApiDevices.h"
#include "windows/Win32Error.h"

namespace vintrel {

PortMonitor::PortMonitor()
    : changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), woken_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  if (changed_ == nullptr || woken_ == nullptr) {
    error_ = "cannot watch the ports: CreateEvent: " + SystemMessage(GetLastError());
    return;
  }
  // The ports here now are no news.
  Look();
  ResetEvent(changed_);
  removed_.clear();
  looks_ = std::make_unique<DeviceLookThread>(std::vector<GUID>{kComPortInterface}, [this] { Look(); });
  if (!looks_->Ok()) error_ = looks_->Error();
}

PortMonitor::~PortMonitor() {
  looks_.reset();
  if (changed_ != nullptr) CloseHandle(changed_);
  if (woken_ != nullptr) CloseHandle(woken_);
}

void PortMonitor::Look() const {
  const std::lock_guard looking(lookMutex_);
  const auto ports = PresentPorts();
  if (!ports) return;  // a failed look says nothing of what went
  const std::lock_guard lock(mutex_);
  bool changed = false;
  std::map<std::string, Seen> now;
  for (const PresentPort& port : *ports) {
    const auto before = present_.find(port.Name);
    if (before != present_.end() && before->second.Instance == port.Instance) {
      now.try_emplace(port.Name, before->second);
      continue;
    }
    if (now.try_emplace(port.Name, Seen{port.Instance, ++appearances_}).second) changed = true;
  }
  for (const auto& [name, seen] : present_) {
    if (!now.contains(name)) removed_.push_back(name);
  }
  present_ = std::move(now);
  if (changed) SetEvent(changed_);
}

std::vector<std::string> PortMonitor::TakeRemoved() {
  const std::lock_guard lock(mutex_);
  return std::exchange(removed_, {});
}

std::string PortMonitor::DeviceBehind(const std::string& portName) const {
  // A fresh look: the caller has just found the port, maybe before the look thread did.
  Look();
  const std::lock_guard lock(mutex_);
  const auto it = present_.find(portName);
  if (it == present_.end()) return {};
  if (it->second.Instance.empty()) return "-";
  return it->second.Instance + "#" + std::to_string(it->second.Appearance);
}

void PortMonitor::Wake() {
  if (woken_ != nullptr) SetEvent(woken_);
}

PortMonitor::Wait PortMonitor::WaitForPort(std::optional<std::uint32_t> timeoutMs, const StopSignals& stops) {
  if (!Ok()) return Wait::Failed;
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeoutMs ? Clock::now() + std::chrono::milliseconds(*timeoutMs) : Clock::time_point::max();
  // In this order: a stop outranks a wake, a wake the news of a port.
  const HANDLE events[] = {stops.StopEvent(), woken_, changed_};
  for (;;) {
    DWORD wait = INFINITE;
    if (timeoutMs) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Wait::TimedOut;
      wait = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
    }
    switch (WaitForMultipleObjects(3, events, FALSE, wait)) {
      case WAIT_OBJECT_0: return Wait::Stopped;
      case WAIT_OBJECT_0 + 1: return Wait::Woken;
      case WAIT_OBJECT_0 + 2: return Wait::Changed;
      case WAIT_TIMEOUT: continue;  // the deadline is checked above
      default: return Wait::Failed;
    }
  }
}

}  // namespace vintrel
