#include "windows/Win32SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "windows/Win32Error.h"

namespace vintrel {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

SteadyTime DeadlineAfter(std::uint32_t timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Milliseconds left until the deadline, rounded up; 0 once past.
DWORD MsLeft(SteadyTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= SteadyTime::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<long long>(ms, 1 << 30));
}

PortFailure FailureKindOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
      return PortFailure::NoDevice;
    // A COM port that another program holds refuses with "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return PortFailure::Busy;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_HANDLE:
      return PortFailure::NotASerialPort;
    default:
      return PortFailure::Other;
  }
}

PortResult Failure(const std::string& what, DWORD error) {
  return PortResult::Failure(what + ": " + SystemMessage(error), FailureKindOf(error));
}

// Waits for an overlapped operation until the deadline. On time-out the operation is
// cancelled and its end awaited, so that the buffer it uses is free again; that wait is
// bounded as well, by a grace period a cancelled request honours at once.
bool FinishOverlapped(HANDLE port, OVERLAPPED& overlapped, SteadyTime deadline, DWORD& transferred) {
  constexpr DWORD kCancelGraceMs = 1000;
  transferred = 0;
  if (WaitForSingleObject(overlapped.hEvent, MsLeft(deadline)) == WAIT_OBJECT_0) {
    return GetOverlappedResult(port, &overlapped, &transferred, FALSE) != FALSE;
  }
  CancelIoEx(port, &overlapped);
  if (WaitForSingleObject(overlapped.hEvent, kCancelGraceMs) == WAIT_OBJECT_0) {
    (void)GetOverlappedResult(port, &overlapped, &transferred, FALSE);
  }
  return false;
}

}  // namespace

// FlushFileBuffers cannot be given a deadline, and a device that stops taking bytes holds it
// for good. It runs on a thread of its own, with its own handle of the port, started once per
// open port; the caller waits for each flush only until the deadline. A flush that never
// returns keeps its thread, and the thread keeps what it uses until then.
class Win32Flusher {
 public:
  // Nothing when the thread or its handles cannot be had.
  static Win32Flusher* Start(HANDLE port) {
    auto* flusher = new Win32Flusher;
    if (!DuplicateHandle(GetCurrentProcess(), port, GetCurrentProcess(), &flusher->port_, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      flusher->port_ = nullptr;
    }
    flusher->request_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    flusher->done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (flusher->port_ != nullptr && flusher->request_ != nullptr && flusher->done_ != nullptr) {
      flusher->thread_ = CreateThread(nullptr, 64 * 1024, Run, flusher, 0, nullptr);
    }
    if (flusher->thread_ == nullptr) {
      flusher->owners_ = 1;
      flusher->Release();
      return nullptr;
    }
    return flusher;
  }

  // Whether the port's transmit buffer emptied before the deadline.
  [[nodiscard]] bool Flush(DWORD timeoutMs) {
    if (stuck_) return false;  // the last flush never came back: the device takes nothing
    SetEvent(request_);
    if (WaitForSingleObject(done_, timeoutMs) == WAIT_OBJECT_0) return flushed_;
    // Where the driver honours it, the flush ends now; otherwise the thread stays in it.
    CancelSynchronousIo(thread_);
    constexpr DWORD kCancelGraceMs = 100;
    if (WaitForSingleObject(done_, kCancelGraceMs) != WAIT_OBJECT_0) stuck_ = true;
    return false;
  }

  // Ends the thread when it is free; a stuck one lets go of everything when its flush returns.
  void Stop() {
    quit_ = true;
    SetEvent(request_);
    if (!stuck_) WaitForSingleObject(thread_, 1000);
    Release();
  }

 private:
  Win32Flusher() = default;
  ~Win32Flusher() {
    for (HANDLE h : {port_, request_, done_, thread_}) {
      if (h != nullptr) CloseHandle(h);
    }
  }

  static DWORD WINAPI Run(void* parameter) {
    auto* self = static_cast<Win32Flusher*>(parameter);
    for (;;) {
      WaitForSingleObject(self->request_, INFINITE);
      if (self->quit_) break;
      self->flushed_ = FlushFileBuffers(self->port_) != FALSE;
      SetEvent(self->done_);
    }
    self->Release();
    return 0;
  }

  void Release() {
    if (--owners_ == 0) delete this;
  }

  HANDLE port_ = nullptr;
  HANDLE request_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<int> owners_{2};  // the port and the thread
  std::atomic<bool> quit_{false};
  std::atomic<bool> flushed_{false};
  bool stuck_ = false;
};

Win32SerialPort::Win32SerialPort()
    : writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      waitEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Win32SerialPort::~Win32SerialPort() {
  Close();
  for (void* event : {writeEvent_, readEvent_, waitEvent_}) {
    if (event != nullptr) CloseHandle(H(event));
  }
}

std::string Win32SerialPort::Win32DevicePath(const std::string& devicePath) {
  static constexpr std::string_view kWin32Prefix = "\\\\.\\";
  static constexpr std::string_view kLinkPrefix = "/dev/";
  if (devicePath.starts_with(kWin32Prefix)) return devicePath;
  std::string_view name = devicePath;
  if (name.starts_with(kLinkPrefix)) name.remove_prefix(kLinkPrefix.size());
  return std::string(kWin32Prefix) + std::string(name);
}

PortResult Win32SerialPort::Open(const std::string& devicePath) {
  if (handle_ != nullptr) return PortResult::Failure("port already open");
  if (writeEvent_ == nullptr || readEvent_ == nullptr || waitEvent_ == nullptr) {
    return Failure("CreateEvent", ERROR_NOT_ENOUGH_MEMORY);
  }
  // Share mode 0: the port is held exclusively while it is open.
  const HANDLE port = CreateFileA(Win32DevicePath(devicePath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return Failure("CreateFileA", GetLastError());
  if (GetFileType(port) != FILE_TYPE_CHAR) {
    CloseHandle(port);
    return PortResult::Failure("the device is not a serial port", PortFailure::NotASerialPort);
  }
  handle_ = port;
  waitCommWorks_ = true;
  return PortResult::Success();
}

PortResult Win32SerialPort::Configure(const LineSettings& settings) {
  if (handle_ == nullptr) return PortResult::Failure("port not open");
  // Every field not named stays 0: no parity check, no flow control, no byte replacement,
  // no stop on errors.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = settings.BaudRate;
  dcb.fBinary = 1;
  dcb.fDtrControl = settings.RaiseDtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fRtsControl = settings.RaiseRts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  dcb.ByteSize = static_cast<BYTE>(settings.DataBits);
  dcb.Parity = settings.Parity == LineParity::Odd ? ODDPARITY : settings.Parity == LineParity::Even ? EVENPARITY : NOPARITY;
  dcb.fParity = settings.Parity != LineParity::None ? 1 : 0;
  dcb.StopBits = settings.StopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  if (!SetCommState(H(handle_), &dcb)) return Failure("SetCommState", GetLastError());

  // A read returns at once with what has arrived; the write's bound is this program's own.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(H(handle_), &timeouts)) return Failure("SetCommTimeouts", GetLastError());

  if (!SetCommMask(H(handle_), EV_RXCHAR | EV_ERR)) waitCommWorks_ = false;
  // A late reply from an earlier session must not answer this session's first packet.
  PurgeComm(H(handle_), PURGE_RXCLEAR | PURGE_RXABORT);
  return PortResult::Success();
}

bool Win32SerialPort::StillThere(unsigned long* queuedIn) const {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(H(handle_), &errors, &status)) return false;
  if (queuedIn != nullptr) *queuedIn = status.cbInQue;
  return true;
}

LinkStatus Win32SerialPort::Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
  if (handle_ == nullptr) return LinkStatus::Failed;
  const SteadyTime deadline = DeadlineAfter(timeoutMs);
  while (!bytes.empty()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = H(writeEvent_);
    ResetEvent(overlapped.hEvent);
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(H(handle_), bytes.data(), count, &written, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return LinkStatus::Failed;
      if (!FinishOverlapped(H(handle_), overlapped, deadline, written)) return LinkStatus::Failed;
    } else if (!GetOverlappedResult(H(handle_), &overlapped, &written, FALSE)) {
      return LinkStatus::Failed;
    }
    if (written == 0 && MsLeft(deadline) == 0) return LinkStatus::Failed;
    bytes = bytes.subspan(std::min<std::size_t>(written, bytes.size()));
  }
  return LinkStatus::Ok;
}

LinkStatus Win32SerialPort::Drain(std::uint32_t timeoutMs) {
  if (handle_ == nullptr) return LinkStatus::Failed;
  if (flusher_ == nullptr) flusher_ = Win32Flusher::Start(H(handle_));
  if (flusher_ == nullptr) return LinkStatus::Failed;
  if (!flusher_->Flush(timeoutMs)) return LinkStatus::Failed;
  return StillThere() ? LinkStatus::Ok : LinkStatus::Failed;
}

ReadResult Win32SerialPort::ReadAvailable(std::span<std::uint8_t> buffer) {
  if (handle_ == nullptr) return {LinkStatus::Failed, 0};
  // A vanished device may still read as "nothing yet": ask the driver whether it is there.
  if (!StillThere()) return {LinkStatus::Failed, 0};
  if (buffer.empty()) return {LinkStatus::Ok, 0};
  OVERLAPPED overlapped{};
  overlapped.hEvent = H(readEvent_);
  ResetEvent(overlapped.hEvent);
  const DWORD capacity = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(H(handle_), buffer.data(), capacity, &got, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return {LinkStatus::Failed, 0};
    // The time-outs make the read return at once; a driver that queues it anyway gets a
    // moment, then the read is taken back.
    constexpr std::uint32_t kQueuedReadMs = 50;
    if (!FinishOverlapped(H(handle_), overlapped, DeadlineAfter(kQueuedReadMs), got)) {
      return {got > 0 ? LinkStatus::Ok : (StillThere() ? LinkStatus::Ok : LinkStatus::Failed), got};
    }
  } else if (!GetOverlappedResult(H(handle_), &overlapped, &got, FALSE)) {
    return {LinkStatus::Failed, 0};
  }
  return {LinkStatus::Ok, std::min<std::size_t>(got, buffer.size())};
}

WaitResult Win32SerialPort::WaitReadable(std::uint32_t timeoutMs) {
  if (handle_ == nullptr) return WaitResult::Failed;
  const SteadyTime deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    unsigned long queued = 0;
    if (!StillThere(&queued)) return WaitResult::Failed;
    if (queued > 0) return WaitResult::Readable;
    const DWORD left = MsLeft(deadline);
    if (left == 0) return WaitResult::TimedOut;

    if (waitCommWorks_) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = H(waitEvent_);
      ResetEvent(overlapped.hEvent);
      DWORD events = 0;
      if (WaitCommEvent(H(handle_), &events, &overlapped)) continue;
      if (GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, left) != WAIT_OBJECT_0) {
          // Setting the mask again ends the pending wait; then its record is free.
          SetCommMask(H(handle_), EV_RXCHAR | EV_ERR);
          DWORD ignored = 0;
          (void)FinishOverlapped(H(handle_), overlapped, DeadlineAfter(1000), ignored);
        }
        continue;
      }
      waitCommWorks_ = false;  // look at the queue in short steps instead
    }
    Sleep(std::min<DWORD>(left, 1));
  }
}

void Win32SerialPort::Close() {
  if (handle_ == nullptr) return;
  if (flusher_ != nullptr) {
    flusher_->Stop();
    flusher_ = nullptr;
  }
  CancelIoEx(H(handle_), nullptr);
  CloseHandle(H(handle_));
  handle_ = nullptr;
}

}  // namespace vintrel
