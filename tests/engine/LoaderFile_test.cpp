#include "engine/LoaderFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/IoError.h"
#include "engine/Utf8Path.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using test::TempFile;
using Bytes = std::vector<std::uint8_t>;

// A name no ANSI code page holds whole: the file is reached only through its real name.
const std::string kName = "загрузчик Ω 中.bin";

// What a failed open or read says: the file's own name and the reason, word for word.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const IoError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(LoaderFile, SaysWhatWentWrongInItsOwnWords) {
  const Bytes ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const TempFile file(kName, ten);
  std::filesystem::create_directory(PathFromUtf8(file.Folder() + "/папка Ω.bin"));
  struct Case {
    const char* Label;
    std::function<void()> Action;
    std::string Error;
  };
  const Case cases[] = {
      {"no such file", [&] { const LoaderFile loader(file.Folder() + "/нет такого Ω.bin"); },
       "Не удалось открыть файл нет такого Ω.bin: файл не найден"},
      {"a folder", [&] { const LoaderFile loader(file.Folder() + "/папка Ω.bin"); },
       "Не удалось открыть файл папка Ω.bin: это не обычный файл"},
      {"more than the file holds",
       [&] {
         LoaderFile loader(file.Path());
         std::array<std::uint8_t, 11> into{};
         loader.ReadExact(into);
       },
       "Ошибка чтения файла " + kName + ": файл кончился раньше, чем данные"},
      {"past the end after a seek",
       [&] {
         LoaderFile loader(file.Path());
         loader.Seek(8);
         std::array<std::uint8_t, 3> into{};
         loader.ReadExact(into);
       },
       "Ошибка чтения файла " + kName + ": файл кончился раньше, чем данные"},
      {"after the close",
       [&] {
         LoaderFile loader(file.Path());
         loader.Close();
         std::array<std::uint8_t, 1> into{};
         loader.ReadExact(into);
       },
       "Ошибка чтения файла " + kName + ": файл закрыт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(ErrorOf(c.Action), c.Error);
  }
}

// Bytes that a file opened as text would change (line ends, Ctrl+Z, zeros) come back as they
// are, from where the seek put the reading.
TEST(LoaderFile, ReadsTheBytesAsTheyAre) {
  const Bytes bytes{'\r', '\n', 0x1A, 0x00, '\n', 0xFF, '\r', 0xC0, 0x1A, '\n'};
  const TempFile file(kName, bytes);
  LoaderFile loader(file.Path());
  std::array<std::uint8_t, 10> all{};
  loader.ReadExact(all);
  EXPECT_EQ(Bytes(all.begin(), all.end()), bytes);
  loader.Seek(2);
  std::array<std::uint8_t, 5> part{};
  loader.ReadExact(part);
  EXPECT_EQ(Bytes(part.begin(), part.end()), Bytes(bytes.begin() + 2, bytes.begin() + 7));
}

}  // namespace
}  // namespace vintrel
