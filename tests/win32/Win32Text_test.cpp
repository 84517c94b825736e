// The window's text conversions: the About HTML as SysLink markup, UTF-8 to UTF-16 and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "frontend/AboutText.h"
#include "Text.h"
#include "engine/Utf8Path.h"

namespace vintrel::win32 {
namespace {

TEST(Text, Utf8RoundTrip) {
  const std::string text = "Загрузка окончена. \xD0\x81 COM5 [BOOT_3G]";
  EXPECT_EQ(Narrow(Widen(text)), text);
  EXPECT_EQ(Widen("Загрузка"), L"Загрузка");
  EXPECT_EQ(Widen(""), L"");
}

// The file dialog gives a UTF-16 name, the window hands it to the engine as UTF-8 (Narrow), and
// the engine opens the path it makes of that: the same name, unit for unit, whatever the script.
TEST(Text, TheChoosersNameIsTheNameTheEngineOpens) {
  std::wstring longName = L"Z:\\Прошивки модемов Ω\\";
  for (int i = 0; i < 10; ++i) longName += L"modem Ω ü bench ";
  longName += L"загрузчик.bin";
  const std::wstring chosen[] = {
      L"C:\\usbloader.bin",
      L"C:\\Users\\Иван\\Рабочий стол\\загрузчик.bin",
      L"D:\\Ω ü 中 ñ\\ß 中文名.bin",
      L"E:\\\U0001D11E ноты\\\U0001F4BE.bin",  // beyond the first plane: surrogate pairs
      longName,
  };
  for (const std::wstring& name : chosen) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(PathFromUtf8(Narrow(name)).native(), name);
    EXPECT_EQ(Utf8FromPath(std::filesystem::path(name)), Narrow(name));
  }
  // A lone surrogate (a name Windows allows, UTF-8 cannot say): both ways make it U+FFFD.
  const std::wstring lone = std::wstring{L'a', static_cast<wchar_t>(0xD800)} + L"b.bin";
  EXPECT_EQ(Utf8FromPath(std::filesystem::path(lone)), "a\uFFFDb.bin");
  EXPECT_EQ(Narrow(lone), "a\uFFFDb.bin");
}

TEST(SysLinkMarkup, KeepsLinksAndDropsOtherTags) {
  const std::wstring markup = SysLinkMarkup(AboutText);
  EXPECT_NE(markup.find(L"<a href=\"" VINTREL_HOMEPAGE_URL "\">the Vintrel developers</a>"), std::wstring::npos);
  EXPECT_NE(markup.find(L"<a href=\"" VINTREL_ORIGIN_URL "\">vintrel/vintrel-classic</a>."), std::wstring::npos);
  EXPECT_EQ(markup.find(L"<b>"), std::wstring::npos);
  EXPECT_EQ(markup.find(L"<p>"), std::wstring::npos);
  EXPECT_EQ(markup.find(L"target"), std::wstring::npos);
  EXPECT_EQ(markup.rfind(L"Vintrel - Утилита", 0), 0u);
  EXPECT_NE(markup.find(L"модема.\r\n\r\nRewritten by "), std::wstring::npos);
}

TEST(SysLinkMarkup, CutTagsAndLinksWithoutAddress) {
  EXPECT_EQ(SysLinkMarkup("a<p>b"), L"a\r\n\r\nb");
  EXPECT_EQ(SysLinkMarkup("<a name=\"x\">t</a>"), L"<a>t</a>");
  EXPECT_EQ(SysLinkMarkup("text <b"), L"text ");  // an unclosed tag ends the text
}

}  // namespace
}  // namespace vintrel::win32
