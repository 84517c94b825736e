#include "detect/HardwareIds.h"

#include <algorithm>

namespace vintrel {

bool IsBootMode(const std::vector<std::string>& hardwareIds) {
  return std::any_of(hardwareIds.begin(), hardwareIds.end(),
                     [](const std::string& id) { return id.find(kBootModeId) != std::string::npos; });
}

}  // namespace vintrel
