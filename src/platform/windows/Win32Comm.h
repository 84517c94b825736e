#pragma once

#include <windows.h>

namespace vintrel {

// The kernel32 calls that a COM port makes, one method each with the system's own
// parameters and results (GetLastError included), so that a test can stand in for a driver
// that holds a request past its cancel or refuses the modem-control lines.
class Win32Comm {
 public:
  virtual ~Win32Comm() = default;
  // path: UTF-8 (opened by its UTF-16 name).
  virtual HANDLE CreateFile(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) = 0;
  virtual DWORD GetFileType(HANDLE file) = 0;
  virtual BOOL CloseHandle(HANDLE file) = 0;
  virtual BOOL DuplicateHandle(HANDLE file, HANDLE* copy) = 0;
  virtual BOOL SetCommState(HANDLE file, DCB* dcb) = 0;
  virtual BOOL SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL SetCommMask(HANDLE file, DWORD mask) = 0;
  virtual BOOL EscapeCommFunction(HANDLE file, DWORD function) = 0;
  virtual BOOL PurgeComm(HANDLE file, DWORD flags) = 0;
  virtual BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* status) = 0;
  virtual BOOL WriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written, OVERLAPPED* overlapped) = 0;
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD capacity, DWORD* got, OVERLAPPED* overlapped) = 0;
  virtual BOOL WaitCommEvent(HANDLE file, DWORD* events, OVERLAPPED* overlapped) = 0;
  virtual BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred) = 0;  // never waits
  virtual BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) = 0;
  virtual BOOL FlushFileBuffers(HANDLE file) = 0;
  virtual BOOL CancelSynchronousIo(HANDLE thread) = 0;
};

// The system's own calls.
[[nodiscard]] Win32Comm& SystemComm();

}  // namespace vintrel
