#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vintrel {

// Paths travel through the program as UTF-8 text: the window's chooser, the command line, the
// log and the messages all hold them so. These two are where that text meets the system's own
// path type, on every system. A path built from a narrow std::string instead would be read in
// Windows' ANSI code page, which has no room for most names (Cyrillic on a Western system, "中"
// or "Ω" on a Russian one), and the file would not be found.

// The system's path for UTF-8 text. Bytes that are not UTF-8 stay as they are where paths are
// bytes (Linux); where paths are UTF-16 (Windows) they become U+FFFD, a name no file has.
[[nodiscard]] std::filesystem::path PathFromUtf8(std::string_view utf8);

// The path as UTF-8 text. A Windows name may hold a lone UTF-16 surrogate, which UTF-8 cannot
// say: it becomes U+FFFD.
[[nodiscard]] std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace vintrel
