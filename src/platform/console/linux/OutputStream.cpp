#include "console/OutputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "console/linux/FdStreamWriter.h"

namespace vintrel {
namespace {

// How often a FIFO without a reader is tried again: Linux tells nobody when a reader opens it.
constexpr auto kReaderPoll = std::chrono::milliseconds(50);

// A FIFO that nobody had open for reading: opened by the first write, once a reader is there.
class FifoWriter final : public StreamWriter {
 public:
  explicit FifoWriter(std::string path) : path_(std::move(path)) {}

  WriteResult Write(std::string_view text) override {
    if (!inner_) {
      if (auto failed = WaitForReader()) return *failed;
    }
    return inner_->Write(text);
  }

 private:
  std::optional<WriteResult> WaitForReader() {
    for (;;) {
      const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0 && errno == ENXIO) {
        std::this_thread::sleep_for(kReaderPoll);
        continue;
      }
      if (fd < 0 && errno == EINTR) continue;
      if (fd < 0) return WriteResult{WriteResult::Outcome::Failed, std::strerror(errno)};
      struct stat info {};
      const int flags = fcntl(fd, F_GETFL);
      // Only the FIFO that was looked at: whatever took its name meanwhile is not cut off nor
      // written over.
      if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || flags < 0 ||
          fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return WriteResult{WriteResult::Outcome::Failed, "it is no longer a FIFO"};
      }
      inner_ = MakeFdStreamWriter(fd, FdOwnership::OwnedStream);
      return std::nullopt;
    }
  }

  const std::string path_;
  std::unique_ptr<StreamWriter> inner_;
};

}  // namespace

OutputStream OpenOutputStream(const std::string& path, const std::optional<FileIdentity>& forbidden) {
  OutputStream stream;
  OutputFile opened = OpenOutputFile(path, forbidden);
  stream.Forbidden = opened.Forbidden;
  stream.Error = std::move(opened.Error);
  if (opened.NoReaderYet) {
    stream.WaitsForReader = true;
    stream.Writer = std::make_unique<FifoWriter>(path);
    return stream;
  }
  if (opened.File == nullptr) return stream;
  // The descriptor is the writer's from here on; the stream's buffer was never used.
  const int fd = fcntl(fileno(opened.File), F_DUPFD_CLOEXEC, 0);
  std::fclose(opened.File);
  if (fd < 0) {
    stream.Error = std::strerror(errno);
    return stream;
  }
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  stream.Writer = MakeFdStreamWriter(fd, regular ? FdOwnership::OwnedFile : FdOwnership::OwnedStream);
  return stream;
}

}  // namespace vintrel
