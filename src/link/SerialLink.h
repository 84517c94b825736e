#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/SerialPort.h"

namespace vintrel {

class LoadObserver;
struct RequestedPort;

// The boot ROM's line: 115200 baud, 8N1, DTR and RTS raised, no flow control.
inline constexpr LineSettings kBootLineSettings{};

// A device that takes no bytes for this long is gone; the packet's own time on the wire is
// added on top.
inline constexpr std::uint32_t kLinkStallMs = 2000;

// A port name is a single device name; anything that could walk out of the device folder is
// refused.
[[nodiscard]] bool IsPlainDeviceName(std::string_view portName);

// Milliseconds that count bytes take on the boot line (10 bits each), rounded up.
[[nodiscard]] std::uint32_t WireTimeMs(std::size_t count);

// The open, configured port of one Load command. Closes the port when it goes.
class SerialLink {
 public:
  // Logs the attempt and opens the requested port's device. On failure the user has been shown
  // the message (through the observer's box), nothing is left open, and there is no link.
  [[nodiscard]] static std::optional<SerialLink> Open(SerialPort& port, const RequestedPort& target,
                                                      LoadObserver& observer);

  SerialLink(SerialLink&& other) noexcept;
  SerialLink& operator=(SerialLink&& other) noexcept;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;
  ~SerialLink();

  [[nodiscard]] LinkStatus Write(std::span<const std::uint8_t> bytes);
  [[nodiscard]] LinkStatus Flush();
  [[nodiscard]] ReadResult ReadAvailable(std::span<std::uint8_t> buffer);
  [[nodiscard]] WaitResult WaitReadable(std::uint32_t timeoutMs);
  void Close();
  [[nodiscard]] bool IsOpen() const { return port_ != nullptr; }

 private:
  explicit SerialLink(SerialPort& port) : port_(&port) {}

  SerialPort* port_ = nullptr;
  std::size_t unflushed_ = 0;  // bytes written since the last flush, for its deadline
};

}  // namespace vintrel
