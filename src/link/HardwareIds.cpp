#include "link/HardwareIds.h"

#include <algorithm>

namespace vintrel {

std::vector<std::string> SplitHardwareIds(std::span<const std::uint8_t> data) {
  std::vector<std::string> ids;
  auto at = data.begin();
  while (at != data.end() && *at != 0) {
    const auto end = std::find(at, data.end(), std::uint8_t{0});
    ids.emplace_back(at, end);
    at = end == data.end() ? end : end + 1;
  }
  return ids;
}

bool IsBootMode(const std::vector<std::string>& hardwareIds) {
  return std::any_of(hardwareIds.begin(), hardwareIds.end(),
                     [](const std::string& id) { return id.find(kBootModeId) != std::string::npos; });
}

}  // namespace vintrel
