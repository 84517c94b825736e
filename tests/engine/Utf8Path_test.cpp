#include "engine/Utf8Path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/LoaderFile.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

// Whether this system's paths are bytes (Linux) rather than UTF-16 (Windows).
constexpr bool kBytePaths = std::is_same_v<std::filesystem::path::value_type, char>;

std::u8string U8(const std::string& text) { return {text.begin(), text.end()}; }

// Long, with spaces, and still within the 255 bytes a Linux file name may have.
std::string LongName() {
  std::string name;
  for (int i = 0; i < 10; ++i) name += "modem Ω ü bench ";
  return name + "загрузчик.bin";
}

struct NameCase {
  const char* Label;
  std::string Name;
};

const std::vector<NameCase>& Names() {
  static const std::vector<NameCase> names{
      {"ascii", "usbloader.bin"},
      {"Cyrillic", "загрузчик.bin"},
      {"outside code page 1251", "Ω ü 中 ñ.bin"},
      {"beyond UTF-16's first plane", "𝄞 ноты.bin"},
      {"long with spaces", LongName()},
  };
  return names;
}

TEST(Utf8Path, TextComesBackAsItWent) {
  for (const NameCase& c : Names()) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(c.Name)), c.Name);
    const std::string nested = "папка Ω/" + c.Name;
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(nested).filename()), c.Name);
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(nested).parent_path()), "папка Ω");
  }
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("")), "");
}

// The file that the path names is on disk under the name itself: the system's own listing of
// the folder gives it back, through the library's UTF-8 (not through Utf8FromPath).
TEST(Utf8Path, NamesTheFileByItsOwnName) {
  for (const NameCase& c : Names()) {
    SCOPED_TRACE(c.Label);
    const test::TempFile folder("x", {});
    const std::string path = folder.Folder() + "/" + c.Name;
    std::ofstream(PathFromUtf8(path), std::ios::binary) << "bytes";
    std::vector<std::u8string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder.Folder()))) {
      listed.push_back(entry.path().filename().u8string());
    }
    EXPECT_NE(std::find(listed.begin(), listed.end(), U8(c.Name)), listed.end());
    EXPECT_EQ(listed.size(), 2U);  // the name and the helper's own "x"
    EXPECT_TRUE(LoaderFileExists(path));
    EXPECT_EQ(FileNameOf(path), c.Name);
  }
}

// Bytes that are not UTF-8 are a name of their own where names are bytes; where names are
// UTF-16 each becomes U+FFFD instead of an exception out of the path's constructor.
TEST(Utf8Path, BytesThatAreNotUtf8) {
  struct Case {
    const char* Label;
    std::string Text;
    std::string AsUtf16System;  // read back as UTF-8 on a system whose names are UTF-16
  };
  // Octal escapes: a hex escape would run on into the letter after it.
  const Case cases[] = {
      {"a byte no UTF-8 has", "a\377b", "a\uFFFDb"},
      {"a stray continuation byte", "\200ы", "\uFFFDы"},
      {"a sequence cut at the end", "中\344", "中\uFFFD"},
      {"an overlong slash", "a\300\257", "a\uFFFD\uFFFD"},
      {"a surrogate written as UTF-8", "\355\240\200", "\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\364\220\200\200", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(c.Text)), kBytePaths ? c.Text : c.AsUtf16System);
  }
}

}  // namespace
}  // namespace vintrel
