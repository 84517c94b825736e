#pragma once

#include <optional>
#include <string>

namespace vintrel {

// How the user tries again after a port failure, for the advice under its message: with the
// window's buttons, or by running the command-line program again.
enum class RetryBy { WindowButtons, CommandLine };

// The port a load opens, as the front end read it from its list when the user asked.
struct RequestedPort {
  std::string Name;        // "ttyUSB0", "COM5"; "" when nothing is selected. Must be a plain device name.
  std::string DevicePath;  // opened as it stands: "/dev/ttyUSB0", "\\.\COM5"
  std::string Entry;       // the list entry, only for the messages that show it ("Ошибка открытия …")
  RetryBy Retry = RetryBy::WindowButtons;
};

// What a front end asks to load, read from its controls when the user asks.
struct LoadRequest {
  // None: the port list is empty, and the load ends after the loader's listing, as the
  // window's does.
  std::optional<RequestedPort> Port;
  std::string LoaderPath;
  bool LogPackets = false;
};

}  // namespace vintrel
