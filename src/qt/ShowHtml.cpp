#include "ShowHtml.h"

#include <QString>
#include <QTextBrowser>

#include <vector>

#include "engine/TextLines.h"

namespace vintrel {

std::string HtmlStreamBytes(std::string_view html) {
  static constexpr std::string_view kLineEnd = "\r\n";
  std::vector<std::string_view> lines = SplitLines(html);
  // A text that ends in a line end, or is empty, has no line after it.
  if (lines.back().empty()) lines.pop_back();
  std::string bytes;
  bytes.reserve(html.size() + kLineEnd.size());
  for (const std::string_view line : lines) {
    bytes.append(line);
    bytes.append(kLineEnd);
  }
  return bytes;
}

void ShowHtml(QTextBrowser& view, std::string_view html) {
  const std::string bytes = HtmlStreamBytes(html);
  view.setHtml(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace vintrel
