#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/SerialPort.h"

namespace vintrel {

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

// Where opening a port failed: a name that is no plain device name is never opened at all.
enum class PortStep { UnusableName, Open, Configure };

// Why a port could not be used: the step, and what the system said (empty for an unusable name).
struct PortOpenFailure {
  PortStep Step = PortStep::Open;
  PortResult Result;
};

struct LinkOpening;

// The open, configured port of one Load command. Closes the port when it goes.
class SerialLink {
 public:
  // Opens the device at devicePath, made from the plain device name portName, and sets up the
  // boot line. On failure nothing is left open, and the opening says where and why it failed.
  [[nodiscard]] static LinkOpening Open(SerialPort& port, std::string_view portName, const std::string& devicePath);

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

// The link, or why there is none.
struct LinkOpening {
  std::optional<SerialLink> Link;
  PortOpenFailure Failure;  // meaningful without a link
};

}  // namespace vintrel
