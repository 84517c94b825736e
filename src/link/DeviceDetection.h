#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

class Controls;
class DeviceSource;

// One port of the list that "1. Detect" builds.
struct DetectedPort {
  std::string Entry;                     // the list entry as the window shows it
  std::string Port;                      // the device name a load opens: the entry's first word
  std::string Description;               // without the boot tag
  std::vector<std::string> HardwareIds;  // one line each, as the log shows them
  bool BootMode = false;                 // a boot ROM waiting for a loader (USB 12D1:1443)
};

// What "1. Detect" finds, for a front end that shows it in its own way.
struct Detection {
  std::vector<DetectedPort> Ports;  // in the order of the window's list
  int Preselected = -1;             // the entry the window would select; -1 for none
  std::vector<std::string> Log;     // the window's log entries for the Detect
};

// "1. Detect": rebuilds the port list from the Modem and Ports classes, logs every device
// with its hardware ids, and preselects the first boot-mode port or modem.
void DetectPorts(Controls& controls, DeviceSource& source);

// The same scan, its result returned instead of shown: ports, preselection and log are those
// that the window's Detect gives for the same devices.
[[nodiscard]] Detection DetectPorts(DeviceSource& source);

}  // namespace vintrel
