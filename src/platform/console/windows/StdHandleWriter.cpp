#include "console/windows/StdHandleWriter.h"

#include <algorithm>
#include <utility>

#include "windows/Utf16.h"
#include "windows/Win32Error.h"

namespace vintrel {
namespace {

// A pipe in no-wait mode takes nothing while it is full; how long to wait before trying again.
constexpr DWORD kFullPipeRetryMs = 10;

bool ReaderWent(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

StdHandleWriter::StdHandleWriter(HANDLE handle) : handle_(handle) {
  DWORD mode = 0;
  console_ = handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

StdHandleWriter::Result StdHandleWriter::Write(std::string_view utf8) {
  error_ = 0;
  taken_ = 0;
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return Result::Failed;
  return console_ ? WriteConsoleText(utf8) : WriteBytes(utf8);
}

StdHandleWriter::Result StdHandleWriter::WriteConsoleText(std::string_view utf8) {
  std::string text = std::move(cut_);
  text.append(utf8);
  const std::size_t whole = WholeUtf8Prefix(text);
  cut_ = text.substr(whole);
  const std::wstring wide = Widen(std::string_view(text).substr(0, whole));
  // WriteConsoleW may take less than it is given, and a console takes at most some tens of
  // kilobytes in one call.
  constexpr std::size_t kChunk = 8192;
  for (std::size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(std::min(kChunk, wide.size() - at));
    if (WriteConsoleW(handle_, wide.data() + at, count, &written, nullptr) == 0 || written == 0) {
      error_ = GetLastError();
      return Result::Failed;
    }
    at += written;
  }
  return Result::Written;
}

StdHandleWriter::Result StdHandleWriter::WriteBytes(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1U << 20));
    taken_ = at;
    if (WriteFile(handle_, bytes.data() + at, count, &written, nullptr) == 0) {
      error_ = GetLastError();
      return ReaderWent(error_) ? Result::Closed : Result::Failed;
    }
    if (written == 0 && GetFileType(handle_) == FILE_TYPE_PIPE) {
      Sleep(kFullPipeRetryMs);
      continue;
    }
    if (written == 0) {
      error_ = ERROR_WRITE_FAULT;  // a write that takes nothing would take nothing forever
      return Result::Failed;
    }
    at += written;
  }
  return Result::Written;
}

std::optional<WriteResult> ResultOf(const StdHandleWriter& writer, StdHandleWriter::Result result) {
  switch (result) {
    case StdHandleWriter::Result::Written: return std::nullopt;
    case StdHandleWriter::Result::Closed: return WriteResult{WriteResult::Outcome::ReaderGone, {}, 0};
    case StdHandleWriter::Result::Failed: break;
  }
  // The system's words go inside a sentence of the program's: without their own full stop, as
  // strerror's on Linux.
  std::string words = writer.LastError() != 0 ? SystemMessage(writer.LastError()) : "no such stream";
  if (!words.empty() && words.back() == '.') words.pop_back();
  return WriteResult{WriteResult::Outcome::Failed, std::move(words), writer.Taken()};
}

}  // namespace vintrel
