#include "console/PortMonitor.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "windows/DeviceLookThread.h"
#include "windows/SetupApiDevices.h"
#include "windows/Win32Error.h"

namespace vintrel {

// How often a wait looks at the stop: a Ctrl+C is answered within this.
constexpr DWORD kStopLookMs = 50;

// What the last look found, and the events that wake the waiter. The looks run on the look
// thread and in DeviceBehind, one at a time (an older list applied after a newer one would show
// a port going and coming).
struct PortMonitor::Impl {
  struct Seen {
    std::string Instance;
    std::uint64_t Appearance = 0;
  };

  HANDLE Changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto reset
  HANDLE Woken = CreateEventW(nullptr, FALSE, FALSE, nullptr);    // auto reset
  std::mutex LookMutex;
  std::mutex Mutex;
  std::map<std::string, Seen> Present;
  std::uint64_t Appearances = 0;
  std::vector<std::string> Removed;
  std::unique_ptr<DeviceLookThread> Looks;  // last: its looks use the members above

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    Looks.reset();
    if (Changed != nullptr) CloseHandle(Changed);
    if (Woken != nullptr) CloseHandle(Woken);
  }

  void Look();
};

PortMonitor::PortMonitor() : impl_(std::make_unique<Impl>()) {
  if (impl_->Changed == nullptr || impl_->Woken == nullptr) {
    error_ = "cannot watch the ports: CreateEvent: " + SystemMessage(GetLastError());
    return;
  }
  // The ports here now are no news.
  impl_->Look();
  ResetEvent(impl_->Changed);
  impl_->Removed.clear();
  impl_->Looks =
      std::make_unique<DeviceLookThread>(std::vector<GUID>{kComPortInterface}, [impl = impl_.get()] { impl->Look(); });
  if (!impl_->Looks->Ok()) error_ = impl_->Looks->Error();
}

PortMonitor::~PortMonitor() = default;

bool PortMonitor::Ok() const { return impl_->Looks != nullptr && impl_->Looks->Ok(); }

void PortMonitor::Impl::Look() {
  const std::lock_guard looking(LookMutex);
  const auto ports = PresentPorts();
  if (!ports) return;  // a failed look says nothing of what went
  const std::lock_guard lock(Mutex);
  bool changed = false;
  std::map<std::string, Seen> now;
  for (const PresentPort& port : *ports) {
    const auto before = Present.find(port.Name);
    if (before != Present.end() && before->second.Instance == port.Instance) {
      now.try_emplace(port.Name, before->second);
      continue;
    }
    if (now.try_emplace(port.Name, Seen{port.Instance, ++Appearances}).second) changed = true;
  }
  for (const auto& [name, seen] : Present) {
    if (!now.contains(name)) Removed.push_back(name);
  }
  Present = std::move(now);
  if (changed) SetEvent(Changed);
}

std::vector<std::string> PortMonitor::TakeRemoved() {
  const std::lock_guard lock(impl_->Mutex);
  return std::exchange(impl_->Removed, {});
}

std::string PortMonitor::DeviceBehind(const std::string& port) const {
  // A fresh look: the caller has just found the port, maybe before the look thread did.
  impl_->Look();
  const std::lock_guard lock(impl_->Mutex);
  const auto it = impl_->Present.find(port);
  if (it == impl_->Present.end()) return {};
  if (it->second.Instance.empty()) return "-";
  return it->second.Instance + "#" + std::to_string(it->second.Appearance);
}

void PortMonitor::Wake() {
  if (impl_->Woken != nullptr) SetEvent(impl_->Woken);
}

PortMonitor::Wait PortMonitor::WaitForPort(std::optional<std::uint32_t> timeoutMs, std::stop_token stop) {
  if (!Ok()) return Wait::Failed;
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeoutMs ? Clock::now() + std::chrono::milliseconds(*timeoutMs) : Clock::time_point::max();
  // In this order: a stop outranks a wake, a wake the news of a port.
  const HANDLE events[] = {impl_->Woken, impl_->Changed};
  for (;;) {
    // The stop is looked at between short waits, not raised by a std::stop_callback: under
    // MinGW's libstdc++ the end of a callback that another thread ran could hang this thread.
    if (stop.stop_requested()) return Wait::Stopped;
    DWORD wait = kStopLookMs;
    if (timeoutMs) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Wait::TimedOut;
      wait = static_cast<DWORD>(std::min<long long>(left, kStopLookMs));
    }
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, wait);
    if (woke != WAIT_TIMEOUT && stop.stop_requested()) return Wait::Stopped;
    switch (woke) {
      case WAIT_OBJECT_0: return Wait::Woken;
      case WAIT_OBJECT_0 + 1: return Wait::Changed;
      case WAIT_TIMEOUT: continue;  // the deadline and the stop are looked at above
      default: return Wait::Failed;
    }
  }
}

}  // namespace vintrel
