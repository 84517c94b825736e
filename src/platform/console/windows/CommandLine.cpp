#include "console/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include "windows/Utf16.h"

namespace vintrel {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  // Split by the same rules as argv; should the two ever disagree on the count, argv stands.
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  } else {
    arguments.assign(argv, argv + argc);
  }
  if (wide != nullptr) LocalFree(static_cast<void*>(wide));
  return arguments;
}

// No manual page on Windows: the packages ship the README as README.txt beside the program.
std::string_view ManualReference() {
  return "See README.txt beside vintrel-cli.exe, sections \"Command line: vintrel-cli\" and \"vintrel-cli.exe\".";
}

}  // namespace vintrel
