#pragma once

#include <string>

namespace vintrel {

// The system's own words for a Win32 error code, without the trailing line end.
[[nodiscard]] std::string SystemMessage(unsigned long error);

}  // namespace vintrel
