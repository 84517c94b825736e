#pragma once

#include <optional>
#include <string>

namespace vintrel {

// The port a load opens, as the front end read it from its list when the user asked.
struct RequestedPort {
  std::string Name;        // "ttyUSB0", "COM5"; "" when nothing is selected. Must be a plain device name.
  std::string DevicePath;  // opened as it stands: "/dev/ttyUSB0", "\\.\COM5"
  std::string Entry;       // the list entry, only for the messages that show it ("Ошибка открытия …")
};

// What a modem that answered and then stopped answering means to a load. The boot protocol
// takes silence as acceptance, and the window keeps to it; a script would rather hear at once
// that the rest of the loader goes nowhere.
enum class SilencePolicy {
  Accepts,   // every unanswered packet counts as accepted, to the end
  EndsLoad,  // after answers, a run of unanswered packets ends the load: the modem went silent
};

// What a front end asks to load, read from its controls when the user asks.
struct LoadRequest {
  // None: the port list is empty, and the load ends after the loader's listing, as the
  // window's does.
  std::optional<RequestedPort> Port;
  std::string LoaderPath;
  bool LogPackets = false;  // the log shows every data packet
  SilencePolicy Silence = SilencePolicy::Accepts;
};

}  // namespace vintrel
