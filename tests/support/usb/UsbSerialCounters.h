#pragma once

#include <atomic>
#include <cstdint>

namespace vintrel::test {

// Shared between the program's USB serial shim and the wire that plays the bus (in the same
// process or in a test bed), in a memory file that both map: what the program has written
// to the port, what the bus has carried to the modem, and whether the device has gone.
struct UsbSerialCounters {
  std::atomic<std::uint64_t> Written{0};
  std::atomic<std::uint64_t> Taken{0};
  std::atomic<int> Gone{0};
};

}  // namespace vintrel::test
