#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

// What a command-line program takes from its system besides its streams; one implementation
// file per OS.

// The program's arguments in UTF-8, the program's own name first. Windows gives main() its
// arguments in the ANSI code page, which cannot hold most names (a loader named in Cyrillic on
// a Western system, "中" or "Ω" on a Russian one): there they are read again from the UTF-16
// command line.
[[nodiscard]] std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The help's last sentence: where the manual that this system's package ships is to be found.
[[nodiscard]] std::string_view ManualReference();

}  // namespace vintrel
