#include "linux/UsbPlaceNews.h"

#include <libudev.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace vintrel {
namespace {

std::string Text(const char* text) { return text != nullptr ? text : ""; }

std::uint16_t HexId(const char* text) {
  return text != nullptr ? static_cast<std::uint16_t>(std::strtoul(text, nullptr, 16)) : 0;
}

// "BUSNUM/DEVNUM": which enumeration of a device this is; a device that leaves and comes back
// at the same place gets a new address. Empty when unknown.
std::string AddressOf(udev_device* device) {
  const std::string bus = Text(udev_device_get_property_value(device, "BUSNUM"));
  const std::string number = Text(udev_device_get_property_value(device, "DEVNUM"));
  return bus.empty() || number.empty() ? std::string() : bus + "/" + number;
}

// The ids the device had when the event was sent ("PRODUCT=12d1/1c05/100"): the device at that
// place may have changed by the time a late event is read, and its files then tell of another.
std::optional<UsbArrivalIds> IdsFromEvent(udev_device* device) {
  const char* text = udev_device_get_property_value(device, "PRODUCT");
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (end == nullptr || *end != '/') return std::nullopt;
  const unsigned long p = std::strtoul(end + 1, &end, 16);
  if (end == nullptr || (*end != '/' && *end != '\0') || v > 0xFFFF || p > 0xFFFF) return std::nullopt;
  return UsbArrivalIds{static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(p)};
}

}  // namespace

UsbPlaceNews::UsbPlaceNews(udev* u) {
  udev_enumerate* list = u != nullptr ? udev_enumerate_new(u) : nullptr;
  if (list != nullptr && udev_enumerate_add_match_subsystem(list, "usb") >= 0 &&
      udev_enumerate_add_match_property(list, "DEVTYPE", "usb_device") >= 0 && udev_enumerate_scan_devices(list) >= 0) {
    for (udev_list_entry* e = udev_enumerate_get_list_entry(list); e != nullptr; e = udev_list_entry_get_next(e)) {
      udev_device* usb = udev_device_new_from_syspath(u, udev_list_entry_get_name(e));
      if (usb == nullptr) continue;
      present_.emplace_back(Text(udev_device_get_sysname(usb)), AddressOf(usb));
      udev_device_unref(usb);
    }
  }
  if (list != nullptr) udev_enumerate_unref(list);
}

std::optional<UsbArrivalIds> UsbPlaceNews::ArrivalAt(udev_device* event, const std::string& location) const {
  if (Text(udev_device_get_action(event)) != "add" || Text(udev_device_get_subsystem(event)) != "usb" ||
      Text(udev_device_get_devtype(event)) != "usb_device" || Text(udev_device_get_sysname(event)) != location) {
    return std::nullopt;
  }
  const std::string address = AddressOf(event);
  if (!address.empty() && std::find(present_.begin(), present_.end(), std::pair{location, address}) != present_.end()) {
    return std::nullopt;
  }
  if (auto ids = IdsFromEvent(event)) return ids;
  return UsbArrivalIds{HexId(udev_device_get_sysattr_value(event, "idVendor")),
                       HexId(udev_device_get_sysattr_value(event, "idProduct"))};
}

}  // namespace vintrel
