#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "console/StdStreams.h"

namespace vintrel {

// Which file a name or a stream leads to, through links (hard or symbolic): two paths are the
// same file when their identities are equal. Device and inode on Linux; the volume's serial
// number and the file's index on Windows.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file that path leads to; none when there is none.
[[nodiscard]] std::optional<FileIdentity> IdentityOf(const std::string& path);

// The regular file that one of the process's standard streams writes to; none for a pipe, a
// terminal or console, a device.
[[nodiscard]] std::optional<FileIdentity> RegularFileIdentityOf(StdStream stream);

// A file opened for writing from its start. Forbidden: it is the file the caller must not
// write over, which was then neither truncated nor written.
struct OutputFile {
  std::FILE* File = nullptr;
  bool Forbidden = false;
  std::string Error;  // when there is no File and it is not forbidden
  // A FIFO that no process has open for reading yet (Linux): not opened, as the open would
  // wait for a reader, and a wait in an open is one that no stop signal can end.
  bool NoReaderYet = false;
};

// Opens (creates) path for writing, without ever waiting for a reader or a device; what it held
// before is cut off only after the file has been found not to be `forbidden`, so that a slip in
// the options cannot destroy that file.
[[nodiscard]] OutputFile OpenOutputFile(const std::string& path, const std::optional<FileIdentity>& forbidden);

}  // namespace vintrel
