#include "console/CommandLine.h"

namespace vintrel {

// The arguments are the bytes the shell passed: UTF-8 in any UTF-8 locale, and a name in some
// other encoding is still the file's own name.
std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string_view ManualReference() { return "See vintrel-cli(1)."; }

}  // namespace vintrel
