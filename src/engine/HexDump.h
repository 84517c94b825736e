#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vintrel {

// CR LF, then per 16 bytes a row: offset, hex cells, " *", character cells, "*" CR LF. The
// character cells show 0x20..0x7E as themselves, 0xC0..0xFF as the Cyrillic А..я (UTF-8) and
// any other byte as ".".
[[nodiscard]] std::string HexDump(std::span<const std::uint8_t> bytes);

}  // namespace vintrel
