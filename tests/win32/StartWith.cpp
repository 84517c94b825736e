// Starts a program as cmd.exe does for "set NAME=VALUE & PROGRAM ARGS > OUT 2> ERR": the
// variables in its environment, its standard output and error in files that are opened by their
// UTF-16 names (">>" with --append), and ends with the program's status. Wine takes neither
// TEMP from the Linux side nor a redirection by a Windows name from bash.
//
//   StartWith.exe [NAME=VALUE]... [--stdout FILE] [--stderr FILE] [--append] -- PROGRAM [ARGS...]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument as the C run time and CommandLineToArgvW split it back out: quoted when it has
// blanks or quotes (or is empty), with the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE OpenForOutput(const wchar_t* path, bool append) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  return CreateFileW(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                     append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* out = nullptr;
  const wchar_t* err = nullptr;
  bool append = false;
  int at = 1;
  for (; at < argc && std::wstring(argv[at]) != L"--"; ++at) {
    const std::wstring word = argv[at];
    if (word == L"--stdout" && at + 1 < argc) {
      out = argv[++at];
    } else if (word == L"--stderr" && at + 1 < argc) {
      err = argv[++at];
    } else if (word == L"--append") {
      append = true;
    } else if (const auto equals = word.find(L'='); equals != std::wstring::npos && equals > 0) {
      SetEnvironmentVariableW(word.substr(0, equals).c_str(), word.substr(equals + 1).c_str());
    } else {
      std::fprintf(stderr, "StartWith: what is argument %d?\n", at);
      return 125;
    }
  }
  if (at + 1 >= argc) {
    std::fprintf(stderr, "usage: StartWith [NAME=VALUE]... [--stdout FILE] [--stderr FILE] [--append] -- PROGRAM\n");
    return 125;
  }
  std::wstring command;
  for (int i = at + 1; i < argc; ++i) command += (command.empty() ? L"" : L" ") + Quoted(argv[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out != nullptr ? OpenForOutput(out, append) : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = err != nullptr ? OpenForOutput(err, append) : GetStdHandle(STD_ERROR_HANDLE);
  if (startup.hStdOutput == INVALID_HANDLE_VALUE || startup.hStdError == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "StartWith: cannot open an output file (error %lu)\n", GetLastError());
    return 125;
  }
  // The standard handles this process got must reach the program too.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "StartWith: cannot start the program (error %lu)\n", GetLastError());
    return 125;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
