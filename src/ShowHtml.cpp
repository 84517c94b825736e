#include "ShowHtml.h"

#include <QString>
#include <QTextBrowser>

namespace vintrel {

std::string HtmlStreamBytes(std::string_view html) {
  static constexpr std::string_view kLineEnd = "\r\n";
  std::string bytes;
  bytes.reserve(html.size() + kLineEnd.size());
  std::size_t lineStart = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    bytes.append(html.substr(lineStart, i - lineStart));
    bytes.append(kLineEnd);
    i += (c == '\r' && i + 1 < html.size() && html[i + 1] == '\n') ? 2 : 1;
    lineStart = i;
  }
  // A last line without a line end still counts as a line; a text that ends in a line end has
  // no empty line after it.
  if (lineStart < html.size()) {
    bytes.append(html.substr(lineStart));
    bytes.append(kLineEnd);
  }
  return bytes;
}

void ShowHtml(QTextBrowser& view, std::string_view html) {
  const std::string bytes = HtmlStreamBytes(html);
  view.setHtml(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace vintrel
