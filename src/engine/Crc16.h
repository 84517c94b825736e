#pragma once

#include <cstdint>
#include <span>

namespace vintrel {

// CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection, no final XOR).
[[nodiscard]] std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

}  // namespace vintrel
