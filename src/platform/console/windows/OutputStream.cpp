#include "console/OutputStream.h"

#include <windows.h>

#include <io.h>

#include <cstdint>
#include <cstdio>

#include "console/windows/StdHandleWriter.h"

namespace vintrel {
namespace {

// A file opened by OpenOutputFile, written through its handle (the C stream's buffer is never
// used) and closed with the writer. After a failed write it may be tried again: the caller
// decides whether anything more is worth writing.
class FileWriter final : public StreamWriter {
 public:
  explicit FileWriter(std::FILE* file)
      : file_(file),
        handle_(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))),
        writer_(handle_),
        disk_(GetFileType(handle_) == FILE_TYPE_DISK) {}
  ~FileWriter() override { std::fclose(file_); }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  WriteResult Write(std::string_view text) override {
    auto failed = ResultOf(writer_, writer_.Write(text));
    if (!failed) {
      whole_ += text.size();
      return {};
    }
    if (failed->What == WriteResult::Outcome::Failed && disk_) failed->Kept = CutBack(text.substr(0, failed->Kept));
    return *failed;
  }

 private:
  // The file ends at a whole line, never inside one, with room for a last line after it: what
  // the failed write put there after it is taken back. What is kept.
  std::size_t CutBack(std::string_view taken) {
    const auto lineEnd = taken.size() > kRoomForALastLine ? taken.rfind('\n', taken.size() - kRoomForALastLine - 1)
                                                          : std::string_view::npos;
    const std::size_t kept = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(whole_ + kept);
    if (SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(handle_) == 0) return taken.size();
    whole_ += kept;
    return kept;
  }

  std::FILE* file_;
  HANDLE handle_;
  StdHandleWriter writer_;
  const bool disk_;
  std::uint64_t whole_ = 0;  // bytes written, up to the end of a whole line
};

}  // namespace

OutputStream OpenOutputStream(const std::string& path, const std::optional<FileIdentity>& forbidden) {
  OutputStream stream;
  OutputFile opened = OpenOutputFile(path, forbidden);
  stream.Forbidden = opened.Forbidden;
  stream.Error = std::move(opened.Error);
  if (opened.File != nullptr) stream.Writer = std::make_unique<FileWriter>(opened.File);
  return stream;
}

}  // namespace vintrel
