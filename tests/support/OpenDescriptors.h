#pragma once

#include <string>
#include <vector>

namespace vintrel::test {

// Descriptors of this process that refer to one of the paths, not counting `except` (one the
// test itself keeps open on purpose).
[[nodiscard]] int DescriptorsOn(const std::vector<std::string>& paths, int except = -1);

}  // namespace vintrel::test
