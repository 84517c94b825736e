#pragma once

#include <string>
#include <vector>

namespace vintrel {
class DeviceSource;
}

namespace vintrel::cli {

// One entry of the port list that "1. Detect" builds, taken apart.
struct ListedPort {
  std::string Entry;        // the list entry as the window shows it
  std::string Port;         // its first word, the device name
  std::string Description;  // without the boot tag
  std::vector<std::string> HardwareIds;
  bool BootMode = false;
};

struct PortListing {
  std::vector<ListedPort> Ports;
  int Preselected = -1;          // the entry the window would select, -1 for none
  std::vector<std::string> Log;  // what the window's log would show for the Detect
};

// Runs the window's detection and keeps what it found.
[[nodiscard]] PortListing ListPorts(DeviceSource& source);

// The entry of the named port: "ttyUSB0" or "/dev/ttyUSB0"; -1 when it is not listed.
[[nodiscard]] int FindPort(const PortListing& listing, const std::string& name);

}  // namespace vintrel::cli
