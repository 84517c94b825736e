#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detect/DeviceArrivals.h"

namespace vintrel::test {

// What the test tells the device arrivals and what it learns of them. The front end owns the
// watch and drops it when it likes; the test keeps this.
struct ArrivalsScript {
  bool listens = true;               // false: Watch fails, as when the system cannot be watched
  std::vector<std::string> watched;  // the places asked for, in order
  int stops = 0;                     // calls of Stop
  DeviceArrivals::Told told;         // the current watch's call, kept after Stop
  bool active = false;               // between a successful Watch and Stop

  // A device appears at the watched place, then its ports; nothing is told once the watch has
  // stopped.
  void Arrive(UsbArrivalIds ids, std::vector<std::string> ports = {}) const {
    if (!active || !told) return;
    told({PlaceNews::Kind::Arrived, ids, {}});
    told({PlaceNews::Kind::Ports, {}, std::move(ports)});
  }
  // The system's news is lost.
  void Lose() const {
    if (active && told) told({PlaceNews::Kind::Lost, {}, {}});
  }
  // A call the watch's thread made just before Stop, which reaches the front end after it.
  void ArriveLate(UsbArrivalIds ids) const {
    if (told) told({PlaceNews::Kind::Arrived, ids, {}});
  }
};

// Device arrivals that happen when the test says so, on the test's thread.
class ScriptedArrivals : public DeviceArrivals {
 public:
  explicit ScriptedArrivals(ArrivalsScript& script) : script_(script) {}
  ~ScriptedArrivals() override { script_.active = false; }

  bool Watch(const std::string& location, Told told) override {
    script_.watched.push_back(location);
    if (!script_.listens) return false;
    script_.told = std::move(told);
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
