#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "Testbed.h"
#include "support/BootRomSimulator.h"

namespace vintrel::test {

// An emulated machine for vintrel-cli: umockdev's /sys and /dev, in which boot-mode modems are
// plugged in one by one, each answered by its own boot-ROM simulator in this process. Programs
// started with ChildEnvironment() see that machine.
class ModemBench {
 public:
  ModemBench();
  ~ModemBench();
  ModemBench(const ModemBench&) = delete;
  ModemBench& operator=(const ModemBench&) = delete;

  // Adds the record's devices and serves devnode with a simulator playing the script; with
  // announce, tells the running programs' device monitors that the port was added. A lineBaud
  // puts a line of that speed between the port and the simulator, as a real modem's boot ROM
  // takes bytes no faster than the line brings them; 0 connects them directly. Returns an error
  // text, empty on success.
  [[nodiscard]] std::string Plug(const std::string& record, const std::string& devnode, const std::string& sysPath,
                                 SimScript script = {}, bool announce = false, std::uint32_t lineBaud = 0);

  // The simulator behind a plugged port.
  [[nodiscard]] BootRomSimulator& Modem(const std::string& devnode);

  // Stops the port's output (XOFF), as a device that takes no more bytes: a write to the port
  // waits for room that never comes.
  [[nodiscard]] bool StallLine(const std::string& devnode);

  // Tells the running programs' device monitors that the device at sysPath was added, as a
  // device that comes back to its place on the bus does.
  void Announce(const std::string& sysPath) { testbed_.AnnounceAdded(sysPath); }

  // The modem leaves the bus and comes back to its place (its USB device at usbSys, its port at
  // portSys) under another bus address and this product id: "1c05" the started loader, "1443"
  // the boot ROM again. The removals of the port and the device are told, then the device's
  // arrival, then the port's, as udev tells them.
  void Return(const std::string& usbSys, const std::string& portSys, const std::string& product);

  // Holds an advisory lock on the port's device, as another copy of the program would.
  [[nodiscard]] int HoldPort(const std::string& devnode);

 private:
  struct Plugged {
    std::string Devnode;
    int Held = -1;  // the port's own side, kept open so that the simulator's side stays usable
    std::unique_ptr<BootRomSimulator> Sim;
    int Line[3] = {-1, -1, -1};  // with a paced line: the simulator's far end, the stop pipe's two ends
    std::vector<std::thread> Relays;
  };
  Testbed testbed_;
  std::vector<Plugged> plugged_;
  std::vector<int> locks_;
  int busAddress_ = 20;  // the next device number a returning modem gets
};

// The record files and the sysfs paths of their ports.
inline const std::string kFirstModemSys = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0";
inline const std::string kSecondModemSys = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1/tty/ttyUSB1";
// The first modem's USB device, at 1-2 on the bus.
inline const std::string kFirstModemUsbSys = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
[[nodiscard]] std::string FirstModemRecord();
[[nodiscard]] std::string SecondModemRecord();

}  // namespace vintrel::test
