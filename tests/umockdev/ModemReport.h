#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/BootRomSimulator.h"

namespace vintrel::test {

// The blocks a loader file announces, read on their own terms (not with the program's reader),
// so that what the modem received can be held against them.
struct ExpectedBlock {
  std::uint32_t Type = 0;
  std::uint32_t Address = 0;
  std::vector<std::uint8_t> Data;
};
// The blocks of a loader file, or an error text.
[[nodiscard]] std::optional<std::vector<ExpectedBlock>> ReadExpectedBlocks(const std::string& path, std::string& error);

// One line for a block the modem has received, e.g.
// "block 0: type 1, address 0x00030000, 3000 bytes in 3 data packets, ended, as in the loader file".
[[nodiscard]] std::string BlockLine(const SimReport& report, std::size_t index,
                                    const std::vector<ExpectedBlock>* expected);

// The whole report: packets, blocks, protocol errors and a last line starting "verdict: ".
[[nodiscard]] std::string ReportText(const SimReport& report, const std::vector<ExpectedBlock>* expected);

}  // namespace vintrel::test
