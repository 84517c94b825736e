#include "detect/DetectedPort.h"

#include <string_view>
#include <utility>

namespace vintrel {
namespace {

constexpr std::string_view kSeparator = " - ";
constexpr std::string_view kBootTag = " [BOOT_3G]";

}  // namespace

std::string EntryText(const DetectedPort& port) {
  std::string entry = port.Port;
  entry += kSeparator;
  entry += port.Description;
  if (port.BootMode) entry += kBootTag;
  return entry;
}

RequestedPort ToRequestedPort(const DetectedPort& port) { return {port.Port, port.DevicePath, EntryText(port)}; }

LoadRequest LoadRequestFor(const std::vector<DetectedPort>& list, int selected, std::string loaderPath,
                           bool logPackets) {
  LoadRequest request;
  if (!list.empty()) {
    request.Port = selected >= 0 && static_cast<std::size_t>(selected) < list.size()
                       ? ToRequestedPort(list[static_cast<std::size_t>(selected)])
                       : RequestedPort{};
  }
  request.LoaderPath = std::move(loaderPath);
  request.LogPackets = logPackets;
  return request;
}

}  // namespace vintrel
