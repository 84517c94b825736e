#include "console/FileIdentity.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "windows/Utf16.h"
#include "windows/Win32Error.h"

namespace vintrel {
namespace {

// Any other opener may read, write, rename or delete meanwhile, as on Linux: only looking
// must not get in anyone's way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<FileIdentity> IdentityOfHandle(HANDLE file, bool regularOnly) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == 0) return std::nullopt;
  if (regularOnly && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The identity of an open disk file; none for a pipe, a console, a device (NUL, COM ports).
std::optional<FileIdentity> DiskFileIdentity(HANDLE file) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) return std::nullopt;
  return IdentityOfHandle(file, true);
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Backup semantics: a folder opens too. Reparse points (symbolic links, junctions) are
  // followed to the file they lead to.
  const HANDLE file = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto identity = IdentityOfHandle(file, false);
  CloseHandle(file);
  return identity;
}

std::optional<FileIdentity> RegularFileIdentityOf(StdStream stream) {
  return DiskFileIdentity(GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE));
}

OutputFile OpenOutputFile(const std::string& path, const std::optional<FileIdentity>& forbidden) {
  OutputFile out;
  // OPEN_ALWAYS, not CREATE_ALWAYS: what the file holds is cut off only after the look below.
  const HANDLE file =
      CreateFileW(Widen(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    out.Error = SystemMessage(GetLastError());
    return out;
  }
  const auto identity = DiskFileIdentity(file);
  if (forbidden && identity == forbidden) {
    CloseHandle(file);
    out.Forbidden = true;
    return out;
  }
  // A device (NUL, a COM port) has no length to cut.
  if (identity && SetEndOfFile(file) == 0) {
    out.Error = SystemMessage(GetLastError());
    CloseHandle(file);
    return out;
  }
  // Binary: the lines end in "\n" as on Linux, so a trace holds the same bytes on both.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
  if (fd < 0) {
    out.Error = "_open_osfhandle failed";
    CloseHandle(file);
    return out;
  }
  out.File = _fdopen(fd, "wb");
  if (out.File == nullptr) {
    out.Error = "_fdopen failed";
    _close(fd);  // closes the handle too
  }
  return out;
}

}  // namespace vintrel
