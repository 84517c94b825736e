#pragma once

#include <memory>
#include <string>

namespace vintrel {

// A private copy of a file as it was when it was taken, which nothing can change afterwards:
// the file on disk may be rewritten or replaced, the copy stays as it was checked. Path() leads
// to the copy and ends in the file's own name, for the messages that name the file.
class FileSnapshot {
 public:
  // Copies the file whole; Ok() and Error() say how that went.
  explicit FileSnapshot(const std::string& path);
  ~FileSnapshot();
  FileSnapshot(const FileSnapshot&) = delete;
  FileSnapshot& operator=(const FileSnapshot&) = delete;

  [[nodiscard]] bool Ok() const { return !path_.empty(); }
  [[nodiscard]] const std::string& Error() const { return error_; }
  [[nodiscard]] const std::string& Path() const { return path_; }

  // Whether both copies hold the same bytes.
  [[nodiscard]] bool SameBytes(const FileSnapshot& other) const;

 private:
  struct Held;                  // what keeps the copy unchanged, the system's own
  std::unique_ptr<Held> held_;  // none when the copy failed
  std::string path_;
  std::string error_;
};

}  // namespace vintrel
