// The window's text conversions: the About HTML as SysLink markup, UTF-8 to UTF-16 and back.
#include <gtest/gtest.h>

#include <string>

#include "frontend/AboutText.h"
#include "Text.h"

namespace vintrel::win32 {
namespace {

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
