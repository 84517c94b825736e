#pragma once

#include <string>
#include <string_view>

namespace vintrel {

// The text of the error box: the message, with a full stop added when its last character sorts
// after ".". The last byte of the UTF-8 text is compared, so a Cyrillic last letter (a byte of
// 0x80 or more) gets the stop as well; an empty message stays empty.
[[nodiscard]] std::string ErrorBoxText(std::string_view message);

// Inside a catch block: the message of the exception being handled, "Непредвиденная ошибка"
// for one that carries none.
[[nodiscard]] std::string CaughtErrorMessage();

}  // namespace vintrel
