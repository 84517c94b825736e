#include "SystemServices.h"

namespace vintrel {

std::string GetFileVersionText(const std::string&) { return {}; }

}  // namespace vintrel
