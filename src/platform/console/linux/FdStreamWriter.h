#pragma once

#include <memory>

#include "console/StdStreams.h"

namespace vintrel {

// Whose a writer's descriptor is. A standard stream's file description is shared with the
// shell: it is written as it is, never cut back nor closed. A file the program opened for
// itself is closed with the writer, and cut back to a whole line with room for one more after
// it when a write fails (kRoomForALastLine).
enum class FdOwnership { Borrowed, OwnedFile, OwnedStream };

// Writes to a descriptor as it is (its flags untouched; where it does not wait, a full pipe is
// waited on). Tests give it a pipe or a file of their own.
[[nodiscard]] std::unique_ptr<StreamWriter> MakeFdStreamWriter(int fd, FdOwnership ownership = FdOwnership::Borrowed);

}  // namespace vintrel
