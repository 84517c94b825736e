#include "linux/UsbArrivals.h"

#include <libudev.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vintrel {
namespace {

using Clock = std::chrono::steady_clock;

// After the device: how long its first serial port may take (the driver binds, udev runs its
// rules), and how long further ports of other interfaces may trail the last one.
constexpr auto kFirstPortWait = std::chrono::milliseconds(1500);
constexpr auto kMorePortsWait = std::chrono::milliseconds(300);

std::string Text(const char* text) { return text != nullptr ? text : ""; }

std::uint16_t HexId(const char* text) {
  return text != nullptr ? static_cast<std::uint16_t>(std::strtoul(text, nullptr, 16)) : 0;
}

std::string UsbDeviceNameOf(udev_device* device) {
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
  return usb != nullptr ? Text(udev_device_get_sysname(usb)) : std::string();
}

// The serial ports now present under the USB device at this sysfs path, by name.
std::vector<std::string> PortsUnder(udev* u, const std::string& usbSysPath) {
  std::vector<std::string> ports;
  udev_device* usb = udev_device_new_from_syspath(u, usbSysPath.c_str());
  udev_enumerate* list = usb != nullptr ? udev_enumerate_new(u) : nullptr;
  if (list != nullptr && udev_enumerate_add_match_subsystem(list, "tty") >= 0 &&
      udev_enumerate_add_match_parent(list, usb) >= 0 && udev_enumerate_scan_devices(list) >= 0) {
    for (udev_list_entry* e = udev_enumerate_get_list_entry(list); e != nullptr; e = udev_list_entry_get_next(e)) {
      udev_device* tty = udev_device_new_from_syspath(u, udev_list_entry_get_name(e));
      if (tty == nullptr) continue;
      if (udev_device_get_devnode(tty) != nullptr) ports.push_back(Text(udev_device_get_sysname(tty)));
      udev_device_unref(tty);
    }
  }
  if (list != nullptr) udev_enumerate_unref(list);
  if (usb != nullptr) udev_device_unref(usb);
  std::sort(ports.begin(), ports.end());
  return ports;
}

// "BUSNUM/DEVNUM": which enumeration of a device this is; a device that leaves and comes back
// at the same place gets a new address.
// Empty when unknown.
std::string AddressOf(udev_device* device) {
  const std::string bus = Text(udev_device_get_property_value(device, "BUSNUM"));
  const std::string number = Text(udev_device_get_property_value(device, "DEVNUM"));
  return bus.empty() || number.empty() ? std::string() : bus + "/" + number;
}

// The ids the device had when the event was sent ("PRODUCT=12d1/1c05/100"): the device at that
// place may have changed by the time a late event is read, and its files then tell of another.
bool IdsFromEvent(udev_device* device, std::uint16_t& vendor, std::uint16_t& product) {
  const char* text = udev_device_get_property_value(device, "PRODUCT");
  if (text == nullptr) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (end == nullptr || *end != '/') return false;
  const unsigned long p = std::strtoul(end + 1, &end, 16);
  if (end == nullptr || (*end != '/' && *end != '\0') || v > 0xFFFF || p > 0xFFFF) return false;
  vendor = static_cast<std::uint16_t>(v);
  product = static_cast<std::uint16_t>(p);
  return true;
}

}  // namespace

UsbArrivals::UsbArrivals() : udev_(udev_new()) {
  if (udev_ == nullptr) {
    error_ = "cannot reach the device database (udev_new failed)";
    return;
  }
  udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    error_ = std::string("cannot listen for device events: ") + std::strerror(errno);
    if (monitor != nullptr) udev_monitor_unref(monitor);
    return;
  }
  monitor_ = monitor;
  // The devices here now, listened for from now on: the system's news of them can still be on
  // its way (udev runs its rules first, seconds late on a busy machine), and must not be taken
  // for a device that came.
  udev_enumerate* list = udev_enumerate_new(udev_);
  if (list != nullptr && udev_enumerate_add_match_subsystem(list, "usb") >= 0 &&
      udev_enumerate_add_match_property(list, "DEVTYPE", "usb_device") >= 0 && udev_enumerate_scan_devices(list) >= 0) {
    for (udev_list_entry* e = udev_enumerate_get_list_entry(list); e != nullptr; e = udev_list_entry_get_next(e)) {
      udev_device* usb = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(e));
      if (usb == nullptr) continue;
      present_.emplace_back(Text(udev_device_get_sysname(usb)), AddressOf(usb));
      udev_device_unref(usb);
    }
  }
  if (list != nullptr) udev_enumerate_unref(list);
}

bool UsbArrivals::WasPresent(const std::string& location, const std::string& address) const {
  return !address.empty() &&
         std::find(present_.begin(), present_.end(), std::pair{location, address}) != present_.end();
}

UsbArrivals::~UsbArrivals() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

UsbArrivalWait UsbArrivals::WaitAt(const std::string& location, std::uint32_t timeoutMs, int stopFd) {
  if (monitor_ == nullptr || location.empty()) return {};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::optional<UsbArrival> arrival;
  std::string arrivedPath;
  Clock::time_point portsBy{};
  const auto finish = [&] {
    if (arrival) arrival->Ports = PortsUnder(udev_, arrivedPath);
    return UsbArrivalWait{arrival, false};
  };
  for (;;) {
    const auto until = arrival ? portsBy : deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return finish();
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      auto lost = finish();
      lost.Lost = true;
      return lost;
    }
    if (ready == 0) continue;  // the deadline is checked above
    // A device already here is still told of, its ports as far as they came.
    if (stopFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      auto stopped = finish();
      stopped.Stopped = true;
      return stopped;
    }
    // An overrun of the event socket (ENOBUFS) may have taken the arrival with it.
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      auto lost = finish();
      lost.Lost = true;
      return lost;
    }
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) continue;
    const std::string action = Text(udev_device_get_action(device));
    const std::string subsystem = Text(udev_device_get_subsystem(device));
    if (action == "add" && subsystem == "usb" && !arrival && Text(udev_device_get_sysname(device)) == location &&
        !WasPresent(location, AddressOf(device))) {
      arrival = UsbArrival{location, 0, 0, {}};
      if (!IdsFromEvent(device, arrival->VendorId, arrival->ProductId)) {
        arrival->VendorId = HexId(udev_device_get_sysattr_value(device, "idVendor"));
        arrival->ProductId = HexId(udev_device_get_sysattr_value(device, "idProduct"));
      }
      arrivedPath = Text(udev_device_get_syspath(device));
      portsBy = Clock::now() + kFirstPortWait;
    } else if (action == "add" && subsystem == "tty" && arrival && UsbDeviceNameOf(device) == location) {
      portsBy = Clock::now() + kMorePortsWait;
    }
    udev_device_unref(device);
  }
}

}  // namespace vintrel
