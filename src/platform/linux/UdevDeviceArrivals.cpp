#include "linux/UdevDeviceArrivals.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace vintrel {

UdevDeviceArrivals::~UdevDeviceArrivals() {
  Stop();
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
  if (stopFd_ >= 0) close(stopFd_);
}

bool UdevDeviceArrivals::Watch(const std::string& location, Arrived arrived) {
  if (thread_.joinable() || udev_ != nullptr || location.empty() || !arrived) return false;
  udev_ = udev_new();
  if (udev_ == nullptr) return false;
  // Listening starts here, on the caller's thread: a device that comes while the thread starts
  // waits in the monitor's socket.
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    return false;
  }
  // The loaded device itself is here now: its late news is no return.
  news_.emplace(udev_);
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return false;
  thread_ = std::thread([this, location, arrived = std::move(arrived)] { Listen(location, arrived); });
  return true;
}

void UdevDeviceArrivals::Stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void UdevDeviceArrivals::Listen(const std::string& location, const Arrived& arrived) const {
  for (;;) {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) continue;
    if (const auto ids = news_->ArrivalAt(device, location)) arrived(*ids);
    udev_device_unref(device);
  }
}

}  // namespace vintrel
