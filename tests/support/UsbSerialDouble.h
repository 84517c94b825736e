#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace vintrel::test {

struct UsbSerialCounters;

// How the kernel's driver for the port counts what is in flight.
enum class UsbDriver {
  Option,  // option / usb_wwan: the bytes of the transfers not yet completed
  CdcAcm,  // cdc-acm: every busy write buffer counts whole (10240 bytes on high speed)
};

struct UsbSerialSetup {
  UsbDriver Driver = UsbDriver::Option;
  // One bulk transfer takes the turnaround plus its bytes at the bus rate (USB 2.0 high speed
  // by default: a packet of 1029 bytes completes in about a quarter of a millisecond).
  std::chrono::microseconds Turnaround{125};
  double BytesPerSecond = 8e6;
  // The most one transfer carries. A UART at 115200 is played by transfers of a FIFO's 16
  // bytes at 11520 bytes/s with no turnaround: its queue shrinks as the line sends.
  std::size_t TransferMax = 16384;
  // The driver's own line has RTS/CTS on, and it takes no line settings: a port unusable
  // for the download, which has no flow control.
  bool KeepsRtsCts = false;
};

// A USB serial port for the real PosixSerialPort: a pty whose line starts as usb-serial's
// (9600 baud, canonical, echo, XON/XOFF) and, through the USB serial shim, keeps its speed and
// hardware bits on tcsetattr, counts the bytes the modem has not taken yet in TIOCOUTQ and
// wakes poll and tcdrain when they are taken. Between the port and the modem (ModemFd, for
// the boot-ROM simulator) runs a paced wire that takes the program's bytes a whole transfer at
// a time, and can be unplugged: the port is hung up as the kernel does when the device goes.
class UsbSerialDouble {
 public:
  // A new pty, attached to the shim of this process. Throws std::runtime_error when the shim
  // is not loaded, std::system_error when the pty cannot be made.
  explicit UsbSerialDouble(UsbSerialSetup setup = {});
  // The wire alone, over a pty made elsewhere (a test bed's emulated port) whose program
  // attaches the shim itself (ShimEnvironment). Nothing is closed; an unplug turns the master
  // descriptor into one of /dev/null, so that its owner may still close it. The device only
  // hangs up when no other process holds the master.
  UsbSerialDouble(int master, int slaveHolder, UsbSerialSetup setup);
  ~UsbSerialDouble();
  UsbSerialDouble(const UsbSerialDouble&) = delete;
  UsbSerialDouble& operator=(const UsbSerialDouble&) = delete;

  // The device for the program under test.
  [[nodiscard]] const std::string& PortPath() const { return portPath_; }
  // The modem's end of the wire; owned by the double.
  [[nodiscard]] int ModemFd() const { return modemEnd_; }

  // The modem stops taking bytes: whatever the program writes stays queued.
  void StopCarrying();
  // TIOCMBIS and its kin fail with this errno (EPIPE: the device stalls SET_CONTROL_LINE_STATE).
  void FailModemLines(int error);
  // TIOCSSERIAL fails with this errno (EPERM: a user without CAP_SYS_ADMIN).
  void FailSerialSettings(int error);
  // The port's closing_wait in hundredths of a second, as TIOCGSERIAL reads it.
  [[nodiscard]] int ClosingWaitCs() const;
  // What the program's last close of the port waited for (see UsbSerialCounters); -1: no close yet.
  [[nodiscard]] int LastCloseWaitCs() const;
  // Whether a signal ended that wait early.
  [[nodiscard]] bool LastCloseInterrupted() const;
  // The device vanishes once this many bytes of the program have been carried to the modem
  // (in the middle of a packet when the count says so).
  void UnplugAfterHostBytes(std::size_t count);
  // The device vanishes once the program has read this many reply bytes (the boot ROM starts
  // the loader after acknowledging the last packet, and its port goes).
  void UnplugAfterRepliesRead(std::size_t count);
  // The device vanishes now.
  void Unplug();
  [[nodiscard]] bool WaitUnplugged(std::chrono::milliseconds timeout);
  [[nodiscard]] std::size_t HostBytesCarried() const;
  // When the last transfer from the program completed (its bytes left the driver's queue).
  [[nodiscard]] std::chrono::steady_clock::time_point LastCompletion() const;

  // The usb-serial line a port starts with: B9600 | CS8 | CREAD | HUPCL | CLOCAL and the
  // kernel's standard input and output processing.
  static void SetUsbSerialLine(int slaveFd, bool rtsCts);
  // What TIOCOUTQ counts a busy buffer as (0: exact bytes).
  [[nodiscard]] static int WriteSizeOf(UsbDriver driver);
  // The memory file with the port's counts, for a program in a test bed to inherit.
  [[nodiscard]] int CountersFd() const { return countersFd_; }
  // The VINTREL_USB_SERIAL value for a program that has the counters as descriptor
  // countersInChild and loads the shim.
  [[nodiscard]] std::string ShimEnvironment(int countersInChild) const;

 private:
  void MakeCounters();
  void Start();
  void Run();
  [[nodiscard]] bool PauseUnlessStopped(std::chrono::nanoseconds pause);
  void CarryFromHost();
  [[nodiscard]] bool CarryFromModem();
  void WaitUntilHostHasRead();
  void DoUnplug();

  UsbSerialSetup setup_;
  bool owns_ = false;
  int master_ = -1;
  int slaveHolder_ = -1;
  unsigned long long slaveDevice_ = 0;
  std::string portPath_;
  int countersFd_ = -1;
  UsbSerialCounters* counters_ = nullptr;
  int modemEnd_ = -1;
  int wireEnd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool carrying_ = true;
  bool unplugRequested_ = false;
  bool unplugged_ = false;
  std::size_t hostBytes_ = 0;
  std::chrono::steady_clock::time_point lastCompletion_{};
  std::size_t replyBytes_ = 0;
  std::size_t unplugAfterHost_ = 0;     // 0: never
  std::size_t unplugAfterReplies_ = 0;  // 0: never
};

}  // namespace vintrel::test
