#pragma once

#include <string_view>

#include "ProjectInfo.h"

namespace vintrel {

// The About panel's HTML: no line break anywhere, and a paragraph mark that is never closed.
inline constexpr std::string_view AboutText =
    "<b>Vintrel</b>"
    " - "
    "Утилита для аварийной USB-загрузки модемов на чипсете Balong V2R7 и V2R11. Позволяет "
    "загрузить внешний загрузчик-прошивальщик через аварийный USB-serial порт загрузки, "
    "создаваемый модемом при повреждении прошивки или замыкании на землю контакта аварийной "
    "загрузки на плате модема."
    "<p>"
    "Rewritten by <a href=\"" VINTREL_HOMEPAGE_URL
    "\" target=\"_blank\">the Vintrel developers</a>"
    ", based on the sources and the idea of <a href=\"" VINTREL_ORIGIN_URL "\" target=\"_blank\">" VINTREL_ORIGIN_NAME
    "</a>.";

}  // namespace vintrel
