// The window's text conversions: log entries as edit-control lines, the About HTML as SysLink
// markup, UTF-8 to UTF-16 and back.
#include <gtest/gtest.h>

#include <string>

#include "frontend/AboutText.h"
#include "Text.h"

namespace vintrel::win32 {
namespace {

TEST(LogLines, EveryLineEndBecomesCrLf) {
  struct Case {
    std::string entry;
    std::wstring shown;
  };
  for (const Case& c : {Case{"", L""}, Case{"one", L"one"}, Case{"a\r\nb", L"a\r\nb"}, Case{"a\nb", L"a\r\nb"},
                        Case{"a\rb", L"a\r\nb"}, Case{"a\r\n", L"a\r\n"}, Case{"a\n\r\nb", L"a\r\n\r\nb"},
                        Case{"Поиск устройств:\r\n", L"Поиск устройств:\r\n"}}) {
    EXPECT_EQ(LogLines(c.entry), c.shown) << c.entry;
  }
}

TEST(Text, Utf8RoundTrip) {
  const std::string text = "Загрузка окончена. \xD0\x81 COM5 [BOOT_3G]";
  EXPECT_EQ(Narrow(Widen(text)), text);
  EXPECT_EQ(Widen("Загрузка"), L"Загрузка");
  EXPECT_EQ(Widen(""), L"");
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
