#include "console/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vintrel {
namespace {

std::optional<FileIdentity> RegularFileIdentityOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileIdentity> RegularFileIdentityOf(StdStream stream) {
  return RegularFileIdentityOf(stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO);
}

OutputFile OpenOutputFile(const std::string& path, const std::optional<FileIdentity>& forbidden) {
  OutputFile out;
  // No O_TRUNC: the file is looked at first. O_NONBLOCK: the open of a FIFO without a reader,
  // or of a line that waits for its carrier, would wait, and no stop signal ends a wait in an
  // open; the writes wait as usual once it is cleared below.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    out.NoReaderYet = error == ENXIO && stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    if (!out.NoReaderYet) out.Error = std::strerror(error);
    return out;
  }
  if (const int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    out.Error = std::strerror(errno);
    close(fd);
    return out;
  }
  const auto identity = RegularFileIdentityOf(fd);
  if (forbidden && identity == forbidden) {
    close(fd);
    out.Forbidden = true;
    return out;
  }
  if (identity && ftruncate(fd, 0) != 0) {
    out.Error = std::strerror(errno);
    close(fd);
    return out;
  }
  out.File = fdopen(fd, "w");
  if (out.File == nullptr) {
    out.Error = std::strerror(errno);
    close(fd);
  }
  return out;
}

}  // namespace vintrel
