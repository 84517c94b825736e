#include "console/FileSnapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "console/ForcedExit.h"
#include "engine/LoaderFile.h"

namespace vintrel {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool ReadFull(int fd, std::uint64_t at, char* into, std::size_t count) {
  while (count > 0) {
    const ssize_t n = pread(fd, into, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    at += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The sealed copy in memory, and the link named as the file in a private folder.
struct FileSnapshot::Held {
  int Fd = -1;
  std::string Folder;
  std::string Link;
  // The folder and the link go on a forced end too; the copy in memory goes with the process.
  std::optional<ForcedExitRemoval> Removal;

  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    Removal.reset();
    Remove(Link, Folder);
    if (Fd >= 0) close(Fd);
  }

  static void Remove(const std::string& link, const std::string& folder) {
    if (!link.empty()) unlink(link.c_str());
    if (!folder.empty()) rmdir(folder.c_str());
  }
};

FileSnapshot::FileSnapshot(const std::string& path) {
  // O_NONBLOCK: a FIFO must not hold the open; it is refused below as not a regular file.
  const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (source < 0) {
    error_ = Failed("open");
    return;
  }
  struct stat info {};
  if (fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
    error_ = S_ISREG(info.st_mode) ? Failed("fstat") : "not a regular file";
    close(source);
    return;
  }
  held_ = std::make_unique<Held>();
  const int copyFd = held_->Fd = memfd_create("vintrel-loader", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copyFd < 0) {
    error_ = Failed("memfd_create");
    held_.reset();
    close(source);
    return;
  }
  // Read to its end, whatever size it claimed: a file that grows while it is read is copied as
  // far as it went, and the check of the copy judges that.
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = read(source, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = Failed("read");
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(copyFd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error_ = Failed("write");
        break;
      }
      done += w;
    }
    if (!error_.empty()) break;
  }
  close(source);
  if (error_.empty() && fcntl(copyFd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    error_ = Failed("F_ADD_SEALS");
  }
  if (error_.empty()) {
    const std::string copy = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(copyFd);
    // A link named as the file, in a folder of our own, so that messages name the user's file.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vintrel-cli.XXXXXX";
    if (mkdtemp(folder.data()) != nullptr) {
      held_->Folder = folder;
      const std::string link = folder + "/" + FileNameOf(path);
      held_->Removal.emplace([folder, link] { Held::Remove(link, folder); });
      if (symlink(copy.c_str(), link.c_str()) == 0) path_ = held_->Link = link;
    }
    // Without a place for the link, the copy itself: only a message about a failed read of it
    // would show its number instead of the file's name.
    if (path_.empty()) path_ = copy;
  }
  if (!error_.empty()) {
    error_ = "cannot keep a private copy of " + FileNameOf(path) + ": " + error_;
    held_.reset();
  }
}

FileSnapshot::~FileSnapshot() = default;

bool FileSnapshot::SameBytes(const FileSnapshot& other) const {
  if (!Ok() || !other.Ok()) return false;
  struct stat a {
  }, b{};
  const int copyFd = held_->Fd;
  const int otherFd = other.held_->Fd;
  if (fstat(copyFd, &a) != 0 || fstat(otherFd, &b) != 0 || a.st_size != b.st_size) return false;
  std::vector<char> mine(kChunk), theirs(kChunk);
  for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(a.st_size); at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, a.st_size - at));
    if (!ReadFull(copyFd, at, mine.data(), n) || !ReadFull(otherFd, at, theirs.data(), n)) return false;
    if (std::memcmp(mine.data(), theirs.data(), n) != 0) return false;
  }
  return true;
}

}  // namespace vintrel
