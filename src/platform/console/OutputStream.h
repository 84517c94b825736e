#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/FileIdentity.h"
#include "console/StdStreams.h"

namespace vintrel {

// A file named for output (a trace), opened as a stream for a writer thread of the program's.
struct OutputStream {
  std::unique_ptr<StreamWriter> Writer;  // none when forbidden or not opened
  bool Forbidden = false;                // as OpenOutputFile says
  std::string Error;                     // when there is no writer and it is not forbidden
  // A FIFO that nobody reads yet: the writer opens it on its first write, once a reader has
  // come, and waits for that as a write waits for a reader that does not keep up.
  bool WaitsForReader = false;
};

// Opens (creates) path as OpenOutputFile does, never waiting. A write that fails on a regular
// file leaves the file ending at a whole line, never inside one, with room for a last line
// (kRoomForALastLine).
[[nodiscard]] OutputStream OpenOutputStream(const std::string& path, const std::optional<FileIdentity>& forbidden);

}  // namespace vintrel
