#include "engine/LoaderFile.h"

#include <cerrno>
#include <filesystem>
#include <ios>
#include <limits>
#include <system_error>

#include "engine/IoError.h"
#include "engine/Utf8Path.h"

namespace vintrel {
namespace {

std::string Reason(int error) {
  switch (error) {
    case ENOENT: return "файл не найден";
    case EACCES:
    case EPERM: return "нет доступа";
    case EISDIR: return "это папка, а не файл";
    case ENOMEM: return "не хватает памяти";
    case EIO: return "ошибка ввода-вывода";
    default: return "системная ошибка " + std::to_string(error);
  }
}

// The error number a failed read of the stream carries; one it does not know is an I/O error.
int ErrorOf(const std::ios_base::failure& failure) {
  const std::error_code& code = failure.code();
  return code.category() == std::iostream_category() || code.value() == 0 ? EIO : code.value();
}

}  // namespace

bool LoaderFileExists(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(PathFromUtf8(path), ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::string FileNameOf(const std::string& path) { return Utf8FromPath(PathFromUtf8(path).filename()); }

LoaderFile::LoaderFile(const std::string& path) : name_(FileNameOf(path)) {
  const std::filesystem::path native = PathFromUtf8(path);
  std::error_code ec;
  const auto status = std::filesystem::status(native, ec);
  // A pipe or a device could block the open or the reads for good.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw IoError("Не удалось открыть файл " + name_ + ": это не обычный файл");
  }
  errno = 0;
  if (file_.open(native, std::ios::in | std::ios::binary) == nullptr) {
    throw IoError("Не удалось открыть файл " + name_ + ": " + Reason(errno));
  }
}

LoaderFile::~LoaderFile() { Close(); }

void LoaderFile::Close() noexcept {
  try {
    (void)file_.close();
  } catch (...) {
    // Nothing was written, so nothing can be lost; the file is closed either way.
  }
}

void LoaderFile::Seek(std::uint64_t offset) {
  constexpr auto kFarthest = static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max());
  const std::streampos failed(std::streamoff(-1));
  if (!file_.is_open() || offset > kFarthest ||
      file_.pubseekpos(std::streampos(static_cast<std::streamoff>(offset)), std::ios::in) == failed) {
    throw IoError("Ошибка позиционирования в файле " + name_ + " на смещение " + std::to_string(offset));
  }
}

void LoaderFile::ReadExact(std::span<std::uint8_t> into) {
  if (!file_.is_open()) throw IoError("Ошибка чтения файла " + name_ + ": файл закрыт");
  const auto wanted = static_cast<std::streamsize>(into.size());
  std::streamsize got = 0;
  try {
    // The buffer reads until it has them all or the file ends; a failed read throws.
    got = file_.sgetn(reinterpret_cast<char*>(into.data()), wanted);
  } catch (const std::ios_base::failure& failure) {
    throw IoError("Ошибка чтения файла " + name_ + ": " + Reason(ErrorOf(failure)));
  }
  if (got == wanted) return;
  throw IoError("Ошибка чтения файла " + name_ + ": файл кончился раньше, чем данные");
}

}  // namespace vintrel
