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
  // No O_TRUNC: the file is looked at first. No O_NONBLOCK either: a FIFO named here waits for
  // its reader, as a plain redirection would.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    out.Error = std::strerror(errno);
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
