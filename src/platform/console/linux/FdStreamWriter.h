#pragma once

#include <memory>

#include "console/StdStreams.h"

namespace vintrel {

// Writes to a descriptor as it is (blocking): a standard stream's file description is shared
// with the shell and must keep its flags. Tests give it a pipe or a file of their own.
[[nodiscard]] std::unique_ptr<StreamWriter> MakeFdStreamWriter(int fd);

}  // namespace vintrel
