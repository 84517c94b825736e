#pragma once

#include <string>
#include <string_view>

class QTextBrowser;

namespace vintrel {

// The bytes that a view receives for an HTML text: the text split into lines at every CR LF,
// lone CR and lone LF, each line followed by CR LF. A text without a line break gets one CR LF
// after it; an empty text gives no bytes at all.
[[nodiscard]] std::string HtmlStreamBytes(std::string_view html);

// Replaces the view's content with the HTML text (UTF-8).
void ShowHtml(QTextBrowser& view, std::string_view html);

}  // namespace vintrel
