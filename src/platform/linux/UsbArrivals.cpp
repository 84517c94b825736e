#include "UsbArrivals.h"

#include <libudev.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/StopSignals.h"
#include "linux/UsbPlaceNews.h"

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

// The udev handles, and what was at each place when listening began.
struct UsbArrivals::Impl {
  udev* Udev = nullptr;
  udev_monitor* Monitor = nullptr;
  std::optional<UsbPlaceNews> News;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (Monitor != nullptr) udev_monitor_unref(Monitor);
    if (Udev != nullptr) udev_unref(Udev);
  }
};

UsbArrivals::UsbArrivals() : impl_(std::make_unique<Impl>()) {
  impl_->Udev = udev_new();
  if (impl_->Udev == nullptr) {
    error_ = "cannot reach the device database (udev_new failed)";
    return;
  }
  udev_monitor* monitor = udev_monitor_new_from_netlink(impl_->Udev, "udev");
  if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    error_ = std::string("cannot listen for device events: ") + std::strerror(errno);
    if (monitor != nullptr) udev_monitor_unref(monitor);
    return;
  }
  impl_->Monitor = monitor;
  // The devices here now are no arrivals, however late the news of them comes.
  impl_->News.emplace(impl_->Udev);
}

UsbArrivals::~UsbArrivals() = default;

bool UsbArrivals::Ok() const { return impl_->Monitor != nullptr; }

UsbArrivalWait UsbArrivals::WaitAt(const std::string& location, std::uint32_t timeoutMs, const StopSignals& stops) {
  const int stopFd = stops.StopFd();
  udev* const u = impl_->Udev;
  udev_monitor* const monitor = impl_->Monitor;
  if (monitor == nullptr || location.empty()) return {};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::optional<UsbArrival> arrival;
  std::string arrivedPath;
  Clock::time_point portsBy{};
  const auto finish = [&] {
    if (arrival) arrival->Ports = PortsUnder(u, arrivedPath);
    return UsbArrivalWait{arrival, false};
  };
  for (;;) {
    const auto until = arrival ? portsBy : deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return finish();
    pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stopFd, POLLIN, 0}};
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
    udev_device* device = udev_monitor_receive_device(monitor);
    if (device == nullptr) continue;
    const std::string action = Text(udev_device_get_action(device));
    const std::string subsystem = Text(udev_device_get_subsystem(device));
    const auto announced = arrival ? std::nullopt : impl_->News->ArrivalAt(device, location);
    if (announced) {
      arrival = UsbArrival{location, announced->VendorId, announced->ProductId, {}};
      arrivedPath = Text(udev_device_get_syspath(device));
      portsBy = Clock::now() + kFirstPortWait;
    } else if (action == "add" && subsystem == "tty" && arrival && UsbDeviceNameOf(device) == location) {
      portsBy = Clock::now() + kMorePortsWait;
    }
    udev_device_unref(device);
  }
}

}  // namespace vintrel
