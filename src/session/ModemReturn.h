#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "detect/DeviceArrivals.h"

namespace vintrel {

struct LoadEnd;

// How long the modem's place on the bus is watched after a finished load, unless the user asks
// otherwise: the loader comes up within a few seconds, or the modem is not coming back by itself.
inline constexpr std::chrono::milliseconds kModemReturnWait{10000};

// The boot ROM's own ids: a modem back under them is still waiting for a loader.
inline constexpr UsbArrivalIds kBootRomIds{0x12D1, 0x1443};

// Only a load that sent every block has a loader that could start: its end, and no other, is
// followed by the watch of the modem's place.
[[nodiscard]] bool ReturnIsWatched(const LoadEnd& end);

// What the watch of the modem's place saw after the load's end.
struct ReturnSeen {
  // The place could be watched at all: a USB device, and the system's device news could be read.
  bool Watched = false;
  std::optional<UsbArrivalIds> Arrival;  // the first device that came there
  // Since the load's end: when the arrival came (0 when before the end), or else when the watch
  // ended without one.
  std::uint32_t AfterMs = 0;
  bool Lost = false;     // the device news stopped: what came after it is not known
  bool Stopped = false;  // the watch was ended by the user (a command, a close, a stop signal)
};

// What the return says about the load.
enum class ReturnVerdict {
  LoaderStarted,   // another device came to the place: the boot ROM started the loader
  BackInBootMode,  // the boot ROM itself came back: the loader did not start
  NothingCame,     // nothing came to the place within the whole wait
  CannotWatch,     // the place could not be watched through the wait: nothing is known
  Stopped,         // the user ended the watch before its time: nothing is known either
};

// The judgement of a modem's return.
struct ModemReturn {
  ReturnVerdict Verdict = ReturnVerdict::CannotWatch;
  UsbArrivalIds Ids;          // what came, with LoaderStarted and BackInBootMode
  std::uint32_t AfterMs = 0;  // when it came; with the others, when the watch ended
};

// The one rule for both windows and vintrel-cli. An arrival within the wait decides by its ids.
// "Nothing came" is said only of a place that was watched through the whole wait; a watch that
// could not start, lost the news or was stopped before then knows nothing.
[[nodiscard]] ModemReturn JudgeReturn(const ReturnSeen& seen, std::chrono::milliseconds wait);

}  // namespace vintrel
