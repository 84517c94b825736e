#include "Text.h"

#include <windows.h>

namespace vintrel::win32 {

std::wstring SysLinkMarkup(std::string_view html) {
  std::string out;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      out += html[i++];
      continue;
    }
    const std::size_t end = html.find('>', i);
    if (end == std::string_view::npos) break;
    const std::string_view tag = html.substr(i + 1, end - i - 1);
    if (tag == "p" || tag == "P" || tag == "br") {
      out += "\r\n\r\n";
    } else if (tag == "/a" || tag == "/A") {
      out += "</a>";
    } else if (tag.starts_with("a ") || tag.starts_with("A ")) {
      // Only the address is kept: SysLink knows href and id, nothing else.
      const std::size_t href = tag.find("href=\"");
      const std::size_t close = href == std::string_view::npos ? href : tag.find('"', href + 6);
      out += "<a";
      if (close != std::string_view::npos)
        out += " href=\"" + std::string(tag.substr(href + 6, close - href - 6)) + "\"";
      out += ">";
    }
    i = end + 1;
  }
  return Widen(out);
}

}  // namespace vintrel::win32
