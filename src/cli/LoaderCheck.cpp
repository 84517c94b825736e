#include "cli/LoaderCheck.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/FileSnapshot.h"
#include "cli/ExitStatus.h"
#include "cli/Reporter.h"
#include "engine/IoError.h"
#include "engine/LoaderFile.h"
#include "engine/LoaderImage.h"
#include "engine/Utf8Path.h"
#include "report/LoadLog.h"
#include "session/ErrorBoxText.h"

namespace vintrel::cli {
namespace {

// What the window finds out only with the port open, a loader that cannot be loaded whole
// is refused before any port is touched: a bench must not take an empty or cut loader for a
// finished load, nor leave a modem half loaded. Empty when every block can be read.
std::string UnusableTable(const BlockTable& table, const std::string& path) {
  const std::string name = FileNameOf(path);
  if (table.Count == 0) return name + ": its block table lists no block; there is nothing to load";
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(path), error);
  if (error) return name + ": " + error.message();
  for (int k = 0; k < table.Count; ++k) {
    const LoaderBlock& block = table.Blocks[static_cast<std::size_t>(k)];
    const std::uint64_t end = std::uint64_t{block.Offset} + block.Size;
    if (end <= size) continue;
    char figures[160];
    std::snprintf(figures, sizeof figures, "block %d (offset 0x%X, %u bytes) runs past the end of the file (%ju bytes)",
                  k, block.Offset, block.Size, size);
    return name + ": " + figures + "; the file is cut short or its table is wrong";
  }
  return {};
}

// The listing step of "2. Load" on its own, before any port is looked for: a bad loader file
// is reported at once, not after a modem has been waited for. The listing is shown only when
// the file is refused; the load lists it again, as the window does.
int CheckLoader(const std::string& path, Reporter& reporter) {
  if (path.empty()) {
    reporter.Note("no loader file given");
    return kExitUsage;
  }
  if (!LoaderFileExists(path)) {
    reporter.Note(path + ": no such file (or it is a folder)");
    return kExitUsage;
  }
  std::vector<std::string> listing;
  LoadLog keep([&listing](std::string_view entry) { listing.emplace_back(entry); });
  const auto show = [&] {
    for (const auto& line : listing) reporter.Log(-1, line);
  };
  try {
    if (const auto table = ReadLoaderImage(path, keep)) {
      const std::string unusable = UnusableTable(*table, path);
      if (unusable.empty()) return kExitFinished;
      show();
      reporter.Note(unusable);
      return kExitUsage;
    }
    show();
  } catch (const IoError& e) {
    show();
    reporter.Note(ErrorBoxText(e.what()));
  }
  return kExitUsage;
}

}  // namespace

Snapshot TakeLoader(const std::string& path, Reporter& reporter, int& status) {
  // The file as it is first, in the window's words for its faults (missing, unreadable, not a
  // regular file, not a loader): its signature and table are a few bytes, and a file that is no
  // loader (a firmware image of gigabytes picked by mistake) must not be copied whole first.
  // What passes is checked again in the copy, which is what the loads read.
  status = CheckLoader(path, reporter);
  if (status != kExitFinished) return nullptr;
  auto snapshot = std::make_shared<const FileSnapshot>(path);
  if (!snapshot->Ok()) {
    reporter.Note(snapshot->Error());
    status = kExitInternal;
    return nullptr;
  }
  status = CheckLoader(snapshot->Path(), reporter);
  if (status != kExitFinished) return nullptr;
  return snapshot;
}

Snapshot LoaderForAppearance(const std::string& path, const std::string& port, Snapshot& current, Reporter& reporter) {
  const auto fresh = std::make_shared<const FileSnapshot>(path);
  if (fresh->Ok() && fresh->SameBytes(*current)) return current;
  int status = kExitFinished;
  Snapshot changed = TakeLoader(path, reporter, status);
  if (!changed) {
    reporter.Note(FileNameOf(path) + " changed on disk and is no longer a loader that can be loaded; " + port +
                  " is not loaded (put a good loader in place, then plug the modem in again)");
    return nullptr;
  }
  reporter.Note(FileNameOf(path) + " changed on disk: loading the new file from now on, from " + port + " on");
  current = changed;
  return current;
}

}  // namespace vintrel::cli
