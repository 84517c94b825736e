#pragma once

#include <memory>
#include <string>

namespace vintrel {
class FileSnapshot;
}

namespace vintrel::cli {

class Reporter;

// The loader file as the loads read it: a private copy, checked.
using Snapshot = std::shared_ptr<const FileSnapshot>;

// The loader as it is now, checked, in a private copy that the loads read: a file rewritten
// or replaced later can never be sent half old and half new. Null when it is refused (said);
// status is then the program's.
[[nodiscard]] Snapshot TakeLoader(const std::string& path, Reporter& reporter, int& status);

// --watch, before each appearance: the loader on disk is read again. The same bytes go on
// being loaded from the copy in hand; a new loader that checks out is loaded from then on (a
// note says so); one that does not (cut off while being copied, not a loader) is not loaded
// into this modem. Null when the appearance is refused (said).
[[nodiscard]] Snapshot LoaderForAppearance(const std::string& path, const std::string& port, Snapshot& current,
                                           Reporter& reporter);

}  // namespace vintrel::cli
