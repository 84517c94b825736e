#pragma once

#include <string>
#include <string_view>

#include "engine/LoadEvents.h"
#include "link/SerialPort.h"

namespace vintrel {

// How the user tries again after a port failure, for the advice under its message: with the
// window's buttons, or by running the command-line program again.
enum class RetryBy { WindowButtons, CommandLine };

// The box of a port that could not be used: its message, and the details behind it.
struct PortFailureBox {
  std::string Text;     // "Ошибка открытия <entry>", "Ошибка инициализации <entry>"
  std::string Details;  // lines ending in "\n"
};

[[nodiscard]] PortFailureBox PortFailureBoxOf(const FailedPort& failure, RetryBy retry = RetryBy::WindowButtons);

// The details under a failed open or configure: what went wrong in the user's words, the
// system's own reason, and how to fix what the user can fix, in the words of the front end
// the user tries again with. Lines end in "\n".
[[nodiscard]] std::string PortFailureDetails(PortStep step, std::string_view devicePath, const PortResult& result,
                                             RetryBy retry = RetryBy::WindowButtons);

// The details when the selected entry names no device at all.
[[nodiscard]] std::string UnusablePortNameDetails(std::string_view portName, RetryBy retry = RetryBy::WindowButtons);

}  // namespace vintrel
