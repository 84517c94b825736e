#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detect/DeviceArrivals.h"

namespace vintrel::test {

// What the test tells the device arrivals and what it learns of them. The window owns the
// watch and drops it when it likes; the test keeps this.
struct ArrivalsScript {
  bool listens = true;               // false: Watch fails, as when the system cannot be watched
  std::vector<std::string> watched;  // the places asked for, in order
  int stops = 0;                     // calls of Stop
  DeviceArrivals::Arrived arrived;   // the current watch's call, kept after Stop
  bool active = false;               // between a successful Watch and Stop

  // A device appears at the watched place; nothing is told once the watch has stopped.
  void Arrive(UsbArrivalIds ids) const {
    if (active && arrived) arrived(ids);
  }
  // A call the watch's thread made just before Stop, which reaches the window after it.
  void ArriveLate(UsbArrivalIds ids) const {
    if (arrived) arrived(ids);
  }
};

// Device arrivals that happen when the test says so, on the test's thread.
class ScriptedArrivals : public DeviceArrivals {
 public:
  explicit ScriptedArrivals(ArrivalsScript& script) : script_(script) {}
  ~ScriptedArrivals() override { script_.active = false; }

  bool Watch(const std::string& location, Arrived arrived) override {
    script_.watched.push_back(location);
    if (!script_.listens) return false;
    script_.arrived = std::move(arrived);
    script_.active = true;
    return true;
  }
  void Stop() override {
    ++script_.stops;
    script_.active = false;
  }

 private:
  ArrivalsScript& script_;
};

}  // namespace vintrel::test
