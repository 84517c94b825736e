#include "engine/LoaderFile.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "engine/IoError.h"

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

}  // namespace

namespace {

// Paths are UTF-8 text. A narrow string would be read in the system's code page, which on
// Windows is not UTF-8, so a folder named in Cyrillic would not be found.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

bool LoaderFileExists(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(PathOf(path), ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::string FileNameOf(const std::string& path) {
  const std::u8string name = PathOf(path).filename().u8string();
  return std::string(name.begin(), name.end());
}

LoaderFile::LoaderFile(const std::string& path) : path_(path), name_(FileNameOf(path)) {
  std::error_code ec;
  const auto status = std::filesystem::status(PathOf(path), ec);
  // A pipe or a device could block the open or the reads for good.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw IoError("Не удалось открыть файл " + name_ + ": это не обычный файл");
  }
  errno = 0;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    throw IoError("Не удалось открыть файл " + name_ + ": " + Reason(errno));
  }
}

LoaderFile::~LoaderFile() { Close(); }

void LoaderFile::Close() noexcept {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void LoaderFile::Seek(std::uint64_t offset) {
  if (file_ == nullptr || offset > static_cast<std::uint64_t>(LONG_MAX) ||
      std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
    throw IoError("Ошибка позиционирования в файле " + name_ + " на смещение " + std::to_string(offset));
  }
}

void LoaderFile::ReadExact(std::span<std::uint8_t> into) {
  if (file_ == nullptr) throw IoError("Ошибка чтения файла " + name_ + ": файл закрыт");
  errno = 0;
  const std::size_t got = std::fread(into.data(), 1, into.size(), file_);
  if (got == into.size()) return;
  if (std::ferror(file_) != 0) {
    const int error = errno;
    throw IoError("Ошибка чтения файла " + name_ + ": " + Reason(error));
  }
  throw IoError("Ошибка чтения файла " + name_ + ": файл кончился раньше, чем данные");
}

}  // namespace vintrel
