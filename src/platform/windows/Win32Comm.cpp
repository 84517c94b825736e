/*
 * Puts the real kernel32 calls behind the Win32Comm interface: SystemWin32Comm forwards each
 * method to the system function of the same name, adding only the fixed arguments the interface
 * leaves out. SystemComm hands out one stateless instance, shared by every caller.
 */
#include "windows/Win32Comm.h"

#include "windows/Utf16.h"

namespace vintrel {
namespace {

class SystemWin32Comm final : public Win32Comm {
 public:
  HANDLE CreateFile(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override {
    // The UTF-8 path is made UTF-16 for the wide call; no security attributes and no template file
    // are passed.
    return ::CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  }
  DWORD GetFileType(HANDLE file) override { return ::GetFileType(file); }
  BOOL CloseHandle(HANDLE file) override { return ::CloseHandle(file); }
  BOOL DuplicateHandle(HANDLE file, HANDLE* copy) override {
    // Source and target are both this process, so the copy is a second, non-inheritable handle to
    // the same port with the same access.
    return ::DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  }
  BOOL SetCommState(HANDLE file, DCB* dcb) override { return ::SetCommState(file, dcb); }
  BOOL SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) override { return ::SetCommTimeouts(file, timeouts); }
  BOOL SetCommMask(HANDLE file, DWORD mask) override { return ::SetCommMask(file, mask); }
  BOOL EscapeCommFunction(HANDLE file, DWORD function) override { return ::EscapeCommFunction(file, function); }
  BOOL PurgeComm(HANDLE file, DWORD flags) override { return ::PurgeComm(file, flags); }
  BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* status) override {
    return ::ClearCommError(file, errors, status);
  }
  BOOL WriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written, OVERLAPPED* overlapped) override {
    return ::WriteFile(file, bytes, count, written, overlapped);
  }
  BOOL ReadFile(HANDLE file, void* buffer, DWORD capacity, DWORD* got, OVERLAPPED* overlapped) override {
    return ::ReadFile(file, buffer, capacity, got, overlapped);
  }
  BOOL WaitCommEvent(HANDLE file, DWORD* events, OVERLAPPED* overlapped) override {
    return ::WaitCommEvent(file, events, overlapped);
  }
  BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred) override {
    // With bWait FALSE an unfinished request fails at once instead of blocking, so the caller
    // waits on the request's event first.
    return ::GetOverlappedResult(file, overlapped, transferred, FALSE);
  }
  BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) override { return ::CancelIoEx(file, overlapped); }
  BOOL FlushFileBuffers(HANDLE file) override { return ::FlushFileBuffers(file); }
  BOOL CancelSynchronousIo(HANDLE thread) override { return ::CancelSynchronousIo(thread); }
};

}  // namespace

Win32Comm& SystemComm() {
  // Built once, thread-safely, on the first call, and kept until the program ends.
  static SystemWin32Comm comm;
  return comm;
}

}  // namespace vintrel
