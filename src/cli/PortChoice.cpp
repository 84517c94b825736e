#include "cli/PortChoice.h"

namespace vintrel::cli {
namespace {

std::string Names(const Detection& found) {
  std::string names;
  for (const auto& port : found.Ports) names += (names.empty() ? "" : ", ") + port.Port;
  return names.empty() ? "none" : names;
}

}  // namespace

int FindPort(const Detection& found, std::string_view portName) {
  // --port takes the device path too.
  for (std::size_t i = 0; i < found.Ports.size(); ++i) {
    const auto& port = found.Ports[i];
    if (port.Port == portName || (!port.DevicePath.empty() && port.DevicePath == portName)) return static_cast<int>(i);
  }
  return -1;
}

PortChoice ChoosePorts(const Detection& found, std::string_view portName, bool all) {
  PortChoice choice;
  if (!portName.empty()) {
    const int at = FindPort(found, portName);
    if (at >= 0) {
      choice.Ports.push_back(found.Ports[static_cast<std::size_t>(at)]);
    } else {
      choice.Why = "no port " + std::string(portName) + " among the serial ports found (" + Names(found) +
                   "); vintrel-cli list shows them";
    }
    return choice;
  }
  for (const auto& port : found.Ports) {
    if (!port.BootMode) continue;
    choice.Ports.push_back(port);
    if (!all) break;
  }
  if (!choice.Ports.empty()) return choice;
  if (found.Ports.empty()) {
    choice.Why = "no serial port found; is the modem plugged in, in boot mode?";
    return choice;
  }
  choice.Why = "no port in boot mode (USB 12D1:1443) among the serial ports found (" + Names(found) + ")";
  // The port the window would preselect is most likely a modem in normal mode: say how to
  // load it anyway, should that really be meant.
  const std::string example =
      found.Preselected >= 0 ? found.Ports[static_cast<std::size_t>(found.Preselected)].Port : found.Ports.front().Port;
  choice.Why += "; a port that is not in boot mode is loaded only when named with --port (--port " + example + ")";
  return choice;
}

}  // namespace vintrel::cli
