#include "console/FileSnapshot.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "console/ForcedExit.h"
#include "engine/LoaderFile.h"
#include "windows/Utf16.h"
#include "windows/Win32Error.h"

namespace vintrel {

// The copy, in a folder of its own, held open with read sharing only: nobody (this process
// included) can write to it, rename it or delete it while the handle is open, yet the engine's
// open for reading (_wfopen) still opens it.
struct FileSnapshot::Held {
  std::wstring Folder;
  std::wstring Copy;
  HANDLE File = INVALID_HANDLE_VALUE;
  // The folder and the copy go on a forced end too (see RemoveAtForcedEnd).
  std::optional<ForcedExitRemoval> Removal;

  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    Removal.reset();
    if (File != INVALID_HANDLE_VALUE) CloseHandle(File);
    if (!Copy.empty()) DeleteFileW(Copy.c_str());
    if (!Folder.empty()) RemoveDirectoryW(Folder.c_str());
  }

  // A forced end comes after a first stop, which has the loads close the copy; until the
  // engine's own handle is closed (it shares no deletion), the copy cannot go, so it is tried
  // again for a moment. A load stuck with it open for longer leaves the folder behind.
  void RemoveAtForcedEnd() {
    constexpr DWORD kWaitForTheLoadsMs = 500, kRetryMs = 10;
    if (File != INVALID_HANDLE_VALUE) CloseHandle(File);
    File = INVALID_HANDLE_VALUE;
    for (DWORD waited = 0; !Copy.empty() && DeleteFileW(Copy.c_str()) == 0; waited += kRetryMs) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || waited >= kWaitForTheLoadsMs) break;
      Sleep(kRetryMs);
    }
    if (!Folder.empty()) RemoveDirectoryW(Folder.c_str());
  }
};

namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

std::string Failed(const char* what, DWORD error) { return std::string(what) + ": " + SystemMessage(error); }

// The whole file, read to its end whatever size it claimed: a file that grows while it is read
// is copied as far as it went, and the check of the copy judges that.
bool ReadWhole(HANDLE file, std::vector<char>& bytes, std::string& error) {
  for (;;) {
    const std::size_t at = bytes.size();
    bytes.resize(at + kChunk);
    DWORD got = 0;
    if (ReadFile(file, bytes.data() + at, static_cast<DWORD>(kChunk), &got, nullptr) == 0) {
      error = Failed("read", GetLastError());
      return false;
    }
    bytes.resize(at + got);
    if (got == 0) return true;
  }
}

bool WriteWhole(HANDLE file, const std::vector<char>& bytes, std::string& error) {
  for (std::size_t at = 0; at < bytes.size();) {
    DWORD put = 0;
    const auto count = static_cast<DWORD>(std::min(bytes.size() - at, kChunk));
    if (WriteFile(file, bytes.data() + at, count, &put, nullptr) == 0 || put == 0) {
      error = Failed("write", GetLastError());
      return false;
    }
    at += put;
  }
  return true;
}

// Reads count bytes at offset `at` without regard to the handle's file pointer.
bool ReadAt(HANDLE file, std::uint64_t at, char* into, std::size_t count) {
  while (count > 0) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, kChunk));
    if (ReadFile(file, into, asked, &got, &where) == 0 || got == 0) return false;
    into += got;
    at += got;
    count -= got;
  }
  return true;
}

// A folder no one else has, under the user's temporary folder: CreateDirectoryW refuses a name
// that exists, so another name is tried.
std::wstring MakePrivateFolder(std::string& error) {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) {
    error = Failed("GetTempPath", GetLastError());
    return {};
  }
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder = std::wstring(temp) + L"vintrel-cli." + std::to_wstring(GetCurrentProcessId()) + L"." +
                                std::to_wstring(counter++) + L"." + std::to_wstring(entropy() & 0xFFFFFF);
    if (CreateDirectoryW(folder.c_str(), nullptr) != 0) return folder;
    const DWORD failure = GetLastError();
    if (failure != ERROR_ALREADY_EXISTS) {
      error = Failed("CreateDirectory", failure);
      return {};
    }
  }
  error = "no free name for a private folder";
  return {};
}

}  // namespace

FileSnapshot::FileSnapshot(const std::string& path) {
  // Backup semantics: a folder opens too, and is refused below in the same words as a device.
  const HANDLE source =
      CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  std::vector<char> bytes;
  if (source == INVALID_HANDLE_VALUE) {
    error_ = Failed("open", GetLastError());
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(source) != FILE_TYPE_DISK || GetFileInformationByHandle(source, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error_ = "not a regular file";
    } else {
      (void)ReadWhole(source, bytes, error_);
    }
    CloseHandle(source);
  }

  auto held = std::make_unique<Held>();
  if (error_.empty()) held->Folder = MakePrivateFolder(error_);
  if (!held->Folder.empty()) held->Removal.emplace([raw = held.get()] { raw->RemoveAtForcedEnd(); });
  if (error_.empty()) {
    held->Copy = held->Folder + L"\\" + Widen(FileNameOf(path));
    const HANDLE copy =
        CreateFileW(held->Copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (copy == INVALID_HANDLE_VALUE) {
      error_ = Failed("create", GetLastError());
      held->Copy.clear();
    } else {
      const bool written = WriteWhole(copy, bytes, error_);
      CloseHandle(copy);
      if (written) {
        held->File = CreateFileW(held->Copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held->File == INVALID_HANDLE_VALUE) error_ = Failed("open the copy", GetLastError());
      }
    }
  }
  // Between the write and the open that locks it, the copy was open to anyone: it counts only
  // when it reads back as what was read from the file.
  if (error_.empty()) {
    LARGE_INTEGER size{};
    std::vector<char> back(bytes.size());
    if (GetFileSizeEx(held->File, &size) == 0 || static_cast<std::uint64_t>(size.QuadPart) != bytes.size() ||
        (!bytes.empty() && !ReadAt(held->File, 0, back.data(), back.size())) || back != bytes) {
      error_ = "the copy changed before it could be locked";
    }
  }
  if (!error_.empty()) {
    error_ = "cannot keep a private copy of " + FileNameOf(path) + ": " + error_;
    return;  // held goes, and with it what was made
  }
  path_ = Narrow(held->Copy);
  held_ = std::move(held);
}

FileSnapshot::~FileSnapshot() = default;

bool FileSnapshot::SameBytes(const FileSnapshot& other) const {
  if (!Ok() || !other.Ok()) return false;
  LARGE_INTEGER mine{}, theirs{};
  if (GetFileSizeEx(held_->File, &mine) == 0 || GetFileSizeEx(other.held_->File, &theirs) == 0 ||
      mine.QuadPart != theirs.QuadPart) {
    return false;
  }
  std::vector<char> a(kChunk), b(kChunk);
  const auto size = static_cast<std::uint64_t>(mine.QuadPart);
  for (std::uint64_t at = 0; at < size; at += kChunk) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    if (!ReadAt(held_->File, at, a.data(), n) || !ReadAt(other.held_->File, at, b.data(), n)) return false;
    if (std::memcmp(a.data(), b.data(), n) != 0) return false;
  }
  return true;
}

}  // namespace vintrel
