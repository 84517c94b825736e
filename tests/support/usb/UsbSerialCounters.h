#pragma once

#include <atomic>
#include <cstdint>

namespace vintrel::test {

// Shared between the program's USB serial shim and the wire that plays the bus (in the same
// process or in a test bed), in a memory file that both map: what the program has written
// to the port, what the bus has carried to the modem, and whether the device has gone; the
// port's own settings that outlive an open (closing_wait), and the faults the device plays.
struct UsbSerialCounters {
  std::atomic<std::uint64_t> Written{0};
  std::atomic<std::uint64_t> Taken{0};
  std::atomic<int> Gone{0};
  // usb-serial's closing_wait in hundredths of a second (65535: none); 30 s by default.
  std::atomic<int> ClosingWaitCs{3000};
  // errno of TIOCMBIS/TIOCMBIC/TIOCMSET (a device that stalls SET_CONTROL_LINE_STATE: EPIPE); 0 works.
  std::atomic<int> ModemLinesError{0};
  // errno of TIOCSSERIAL (EPERM for a user without CAP_SYS_ADMIN); 0 takes it.
  std::atomic<int> SerialSettingsError{0};
  // What the last close of the port waited for, in hundredths of a second: the closing_wait it
  // was bound by while bytes were still queued, 0 when nothing was queued or the wait was none.
  std::atomic<int> LastCloseWaitCs{-1};
  // That wait ended early on a signal, as the kernel's interruptible wait does.
  std::atomic<int> LastCloseInterrupted{0};
};

}  // namespace vintrel::test
