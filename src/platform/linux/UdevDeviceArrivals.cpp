#include "linux/UdevDeviceArrivals.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace vintrel {
namespace {

using Clock = std::chrono::steady_clock;

// After the device: how long its first serial port may take (the driver binds, udev runs its
// rules), and how long further ports of other interfaces may trail the last one.
constexpr auto kFirstPortWait = std::chrono::milliseconds(1500);
constexpr auto kMorePortsWait = std::chrono::milliseconds(300);

std::string Text(const char* text) { return text != nullptr ? text : ""; }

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

}  // namespace

UdevDeviceArrivals::~UdevDeviceArrivals() {
  Stop();
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
  if (stopFd_ >= 0) close(stopFd_);
}

bool UdevDeviceArrivals::Watch(const std::string& location, Told told) {
  if (thread_.joinable() || udev_ != nullptr || location.empty() || !told) return false;
  udev_ = udev_new();
  if (udev_ == nullptr) return false;
  // Listening starts here, on the caller's thread: a device that comes while the thread starts
  // waits in the monitor's socket. The ports come as tty events.
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    return false;
  }
  // The loaded device itself is here now: its late news is no return.
  news_.emplace(udev_);
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return false;
  thread_ = std::thread([this, location, told = std::move(told)] { Listen(location, told); });
  return true;
}

void UdevDeviceArrivals::Stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void UdevDeviceArrivals::Listen(const std::string& location, const Told& told) const {
  // The device whose ports are still to be told, and until when they may come.
  std::string arrivedPath;
  Clock::time_point portsBy{};
  const auto tellPorts = [&] {
    if (arrivedPath.empty()) return;
    told({PlaceNews::Kind::Ports, {}, PortsUnder(udev_, arrivedPath)});
    arrivedPath.clear();
  };
  const auto tellLost = [&] {
    tellPorts();  // what came before the loss is known
    told({PlaceNews::Kind::Lost, {}, {}});
  };
  for (;;) {
    int timeoutMs = -1;
    if (!arrivedPath.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(portsBy - Clock::now()).count();
      if (left <= 0) {
        tellPorts();
        continue;
      }
      timeoutMs = static_cast<int>(left);
    }
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      tellLost();
      return;
    }
    if (fds[1].revents != 0) return;
    if (ready == 0) continue;  // the ports' moment is checked above
    // An overrun of the event socket (ENOBUFS) may have taken an arrival with it.
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      tellLost();
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) continue;
    if (const auto ids = news_->ArrivalAt(device, location)) {
      tellPorts();  // of the device before, which has gone again
      told({PlaceNews::Kind::Arrived, *ids, {}});
      arrivedPath = Text(udev_device_get_syspath(device));
      portsBy = Clock::now() + kFirstPortWait;
    } else if (!arrivedPath.empty() && Text(udev_device_get_action(device)) == "add" &&
               Text(udev_device_get_subsystem(device)) == "tty" && UsbDeviceNameOf(device) == location) {
      portsBy = Clock::now() + kMorePortsWait;
    }
    udev_device_unref(device);
  }
}

}  // namespace vintrel
