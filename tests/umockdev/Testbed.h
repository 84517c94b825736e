#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vintrel::test {

// An emulated /sys and /dev for this process and its children (when they run with the
// umockdev preload library). Devices come from umockdev record files.
class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Adds the devices of a record file; returns an error text, empty on success.
  [[nodiscard]] std::string Load(const std::string& recordFile);

  // The controlling side of an emulated tty ("/dev/ttyUSB0"), or -1. Owned by the testbed.
  [[nodiscard]] int ControlSide(const std::string& devnode);

  // Lets ioctl() on an emulated tty reach the pseudo-terminal behind it, so that it answers as
  // a pty does (TIOCEXCL works) instead of "not a tty". Returns an error text, empty on success.
  [[nodiscard]] std::string PassIoctlsThrough(const std::string& devnode);

  // Sets a sysfs attribute of a device ("idProduct"), as a device that came back changed has it.
  void SetAttribute(const std::string& sysPath, const std::string& name, const std::string& value);

  // Tells the device monitors of the programs in the testbed that this device was added.
  void AnnounceAdded(const std::string& sysPath);
  // The same, that it was removed (its files stay, as a late event finds them).
  void AnnounceRemoved(const std::string& sysPath);

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Adds one device (parent: a sys path, or empty for none); returns its sys path, empty on failure.
  [[nodiscard]] std::string AddDevice(const std::string& subsystem, const std::string& name, const std::string& parent,
                                      const Pairs& attributes, const Pairs& properties);
  // Changes what the device's events say about it (its uevent file), not its attribute files.
  void SetProperty(const std::string& sysPath, const std::string& name, const std::string& value);

  // True when the preload library redirects this process into testbeds.
  [[nodiscard]] static bool Active();

 private:
  UMockdevTestbed* testbed_;
};

// The directory of the record files.
[[nodiscard]] std::string RecordDir();

}  // namespace vintrel::test
