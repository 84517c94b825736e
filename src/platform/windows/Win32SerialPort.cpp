#include "windows/Win32SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Deadline.h"
#include "windows/Win32Comm.h"
#include "windows/Win32Error.h"
#include "windows/Win32Flusher.h"

namespace vintrel {

// One overlapped request of the port: its record, its event and the bytes it reads into or
// writes from. The driver may touch all three until the request has ended.
struct Win32Request {
  OVERLAPPED Overlapped{};
  HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::uint8_t> Bytes;
  bool Pending = false;
  ~Win32Request() {
    if (Event != nullptr) CloseHandle(Event);
  }
};

namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

PortFailure FailureKindOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE: return PortFailure::NoDevice;
    // A COM port that another program holds refuses with "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return PortFailure::Busy;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_HANDLE: return PortFailure::NotASerialPort;
    default: return PortFailure::Other;
  }
}

PortResult Failure(const std::string& what, DWORD error) {
  return PortResult::Failure(what + ": " + SystemMessage(error), FailureKindOf(error));
}

}  // namespace

Win32SerialPort::Win32SerialPort() : Win32SerialPort(SystemComm()) {}

Win32SerialPort::Win32SerialPort(Win32Comm& comm)
    : comm_(comm), write_(std::make_unique<Win32Request>()), read_(std::make_unique<Win32Request>()) {}

Win32SerialPort::~Win32SerialPort() { Close(); }

std::string Win32SerialPort::Win32DevicePath(const std::string& devicePath) {
  static constexpr std::string_view kWin32Prefix = "\\\\.\\";
  static constexpr std::string_view kLinkPrefix = "/dev/";
  if (devicePath.starts_with(kWin32Prefix)) return devicePath;
  std::string_view name = devicePath;
  if (name.starts_with(kLinkPrefix)) name.remove_prefix(kLinkPrefix.size());
  return std::string(kWin32Prefix) + std::string(name);
}

Win32Request* Win32SerialPort::Ready(std::unique_ptr<Win32Request>& request) {
  // A lost port gave its records away; a new one is made for the next open.
  if (!request) request = std::make_unique<Win32Request>();
  return request->Event != nullptr ? request.get() : nullptr;
}

PortResult Win32SerialPort::Open(const std::string& devicePath) {
  if (handle_ != nullptr) return PortResult::Failure("port already open");
  if (Ready(write_) == nullptr || Ready(read_) == nullptr) return Failure("CreateEvent", ERROR_NOT_ENOUGH_MEMORY);
  const std::string path = Win32DevicePath(devicePath);
  // Share mode 0: the port is held exclusively while it is open.
  const HANDLE port = comm_.CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (FailureKindOf(error) == PortFailure::Busy && Win32Flusher::Holds(path)) {
      return PortResult::Failure(
          "the port is still held by an earlier load of this program: its driver never finished sending",
          PortFailure::HeldByEarlierLoad);
    }
    return Failure("CreateFileW", error);
  }
  if (comm_.GetFileType(port) != FILE_TYPE_CHAR) {
    comm_.CloseHandle(port);
    return PortResult::Failure("the device is not a serial port", PortFailure::NotASerialPort);
  }
  handle_ = port;
  path_ = path;
  lost_ = false;
  knownQueued_ = 0;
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
  dcb.Parity = settings.Parity == LineParity::Odd    ? ODDPARITY
               : settings.Parity == LineParity::Even ? EVENPARITY
                                                     : NOPARITY;
  dcb.fParity = settings.Parity != LineParity::None ? 1 : 0;
  dcb.StopBits = settings.StopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  if (!comm_.SetCommState(H(handle_), &dcb)) {
    const DWORD error = GetLastError();
    // Some USB modems fail the request that sets the modem-control lines while taking
    // everything else. If the same line without them is accepted, the lines are asked for
    // once more on their own and a refusal is let be; otherwise the first error stands.
    const bool askedForLines = dcb.fDtrControl != DTR_CONTROL_DISABLE || dcb.fRtsControl != RTS_CONTROL_DISABLE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!askedForLines || !comm_.SetCommState(H(handle_), &dcb)) return Failure("SetCommState", error);
    if (settings.RaiseDtr) (void)comm_.EscapeCommFunction(H(handle_), SETDTR);
    if (settings.RaiseRts) (void)comm_.EscapeCommFunction(H(handle_), SETRTS);
  }

  // A read returns at once with what has arrived; the write's bound is this program's own.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!comm_.SetCommTimeouts(H(handle_), &timeouts)) return Failure("SetCommTimeouts", GetLastError());

  // A late reply from an earlier session must not answer this session's first packet.
  comm_.PurgeComm(H(handle_), PURGE_RXCLEAR | PURGE_RXABORT);
  knownQueued_ = 0;
  return PortResult::Success();
}

bool Win32SerialPort::StillThere(unsigned long* queuedIn, unsigned long* queuedOut) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!comm_.ClearCommError(H(handle_), &errors, &status)) return false;
  if (queuedIn != nullptr) *queuedIn = status.cbInQue;
  if (queuedOut != nullptr) *queuedOut = status.cbOutQue;
  return true;
}

Win32SerialPort::Ending Win32SerialPort::Finish(Win32Request& request, SteadyTime deadline, void* stop,
                                                unsigned long& transferred) {
  // What a cancelled request may take to end; one that takes longer is not coming back.
  constexpr DWORD kCancelGraceMs = 1000;
  DWORD got = 0;
  transferred = 0;
  // The request's own event comes first: a request that ended as the stop came still counts.
  const HANDLE events[] = {request.Event, H(stop)};
  const DWORD count = stop != nullptr ? 2 : 1;
  if (WaitForMultipleObjects(count, events, FALSE, MsLeft(deadline)) == WAIT_OBJECT_0) {
    request.Pending = false;
    const bool ok = comm_.GetOverlappedResult(H(handle_), &request.Overlapped, &got) != FALSE;
    transferred = got;
    return ok ? Ending::Done : Ending::Failed;
  }
  comm_.CancelIoEx(H(handle_), &request.Overlapped);
  if (WaitForSingleObject(request.Event, kCancelGraceMs) != WAIT_OBJECT_0) return Ending::Stuck;
  request.Pending = false;
  // Bytes that went through before the cancel still count.
  (void)comm_.GetOverlappedResult(H(handle_), &request.Overlapped, &got);
  transferred = got;
  return Ending::Failed;
}

template <typename Start>
Win32SerialPort::Ending Win32SerialPort::Submit(Win32Request& request, SteadyTime deadline, void* stop,
                                                unsigned long& transferred, Start start) {
  request.Overlapped = OVERLAPPED{};
  request.Overlapped.hEvent = request.Event;
  ResetEvent(request.Event);
  DWORD got = 0;
  transferred = 0;
  request.Pending = true;
  if (start(&got, &request.Overlapped)) {
    request.Pending = false;
    if (!comm_.GetOverlappedResult(H(handle_), &request.Overlapped, &got)) return Ending::Refused;
    transferred = got;
    return Ending::Done;
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    request.Pending = false;
    return Ending::Refused;
  }
  const Ending ending = Finish(request, deadline, stop, transferred);
  if (ending == Ending::Stuck) MarkLost();
  return ending;
}

void Win32SerialPort::MarkLost() {
  lost_ = true;
  // The driver may still write into these records and signal their events: they are never
  // freed, closed or reused. A port that lost a request is rare; a few hundred bytes stay.
  if (write_ && write_->Pending) (void)write_.release();
  if (read_ && read_->Pending) (void)read_.release();
  Close();
}

LinkStatus Win32SerialPort::Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
  if (handle_ == nullptr) return LinkStatus::Failed;
  const SteadyTime deadline = DeadlineAfter(timeoutMs);
  Win32Request& request = *write_;
  // The port's own copy: the caller's bytes may be gone before the driver is done with them.
  request.Bytes.assign(bytes.begin(), bytes.end());
  std::size_t done = 0;
  while (done < request.Bytes.size()) {
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(request.Bytes.size() - done, 1u << 30));
    unsigned long written = 0;
    const Ending ending = Submit(request, deadline, stop_, written, [&](DWORD* moved, OVERLAPPED* overlapped) {
      return comm_.WriteFile(H(handle_), request.Bytes.data() + done, count, moved, overlapped);
    });
    if (ending != Ending::Done) return LinkStatus::Failed;
    if (written == 0 && MsLeft(deadline) == 0) return LinkStatus::Failed;
    done += std::min<std::size_t>(written, request.Bytes.size() - done);
  }
  lastSent_ = std::chrono::steady_clock::now();
  return LinkStatus::Ok;
}

LinkStatus Win32SerialPort::Drain(std::uint32_t timeoutMs) {
  if (handle_ == nullptr) return LinkStatus::Failed;
  // Nothing left in the driver's transmit queue: the bytes are out, no flush is needed. That
  // spares the flush thread two wake-ups a packet.
  unsigned long queuedOut = 0;
  if (!StillThere(nullptr, &queuedOut)) return LinkStatus::Failed;
  if (queuedOut == 0) {
    lastSent_ = std::chrono::steady_clock::now();
    return LinkStatus::Ok;
  }
  if (flusher_ == nullptr) flusher_ = Win32Flusher::Start(comm_, H(handle_), path_);
  if (flusher_ == nullptr) return LinkStatus::Failed;
  if (!flusher_->Flush(timeoutMs, H(stop_))) {
    // A flush that not even a cancel ends holds the port through its own handle: the port
    // is of no more use, and the next open learns why it is refused.
    if (flusher_->Stuck()) MarkLost();
    return LinkStatus::Failed;
  }
  lastSent_ = std::chrono::steady_clock::now();
  return StillThere() ? LinkStatus::Ok : LinkStatus::Failed;
}

ReadResult Win32SerialPort::ReadAvailable(std::span<std::uint8_t> buffer) {
  if (handle_ == nullptr) return {LinkStatus::Failed, 0};
  // A vanished device may still read as "nothing yet": ask the driver whether it is there,
  // and what it holds. Nothing there is an answer already: no read is queued (Wine would
  // keep an overlapped read of nothing pending).
  unsigned long queued = 0;
  if (knownQueued_ > 0) {
    queued = knownQueued_;  // the wait just asked; bytes that arrived stay arrived
    knownQueued_ = 0;
  } else if (!StillThere(&queued)) {
    return {LinkStatus::Failed, 0};
  }
  if (buffer.empty() || queued == 0) return {LinkStatus::Ok, 0};
  Win32Request& request = *read_;
  const DWORD capacity = static_cast<DWORD>(std::min<std::size_t>({buffer.size(), queued, std::size_t{1} << 20}));
  if (request.Bytes.size() < capacity) request.Bytes.resize(capacity);
  // The time-outs make the read return at once; a driver that queues it anyway gets a
  // moment, then the read is taken back.
  constexpr std::uint32_t kQueuedReadMs = 50;
  unsigned long got = 0;
  // It never waits long: the stop is not watched.
  const Ending ending =
      Submit(request, DeadlineAfter(kQueuedReadMs), nullptr, got, [&](DWORD* moved, OVERLAPPED* overlapped) {
        return comm_.ReadFile(H(handle_), request.Bytes.data(), capacity, moved, overlapped);
      });
  if (ending == Ending::Refused || ending == Ending::Stuck) return {LinkStatus::Failed, 0};
  // A read taken back with nothing is no answer yet, as long as the device is there.
  if (ending == Ending::Failed && got == 0) return {StillThere() ? LinkStatus::Ok : LinkStatus::Failed, 0};
  const std::size_t count = std::min<std::size_t>(got, capacity);
  std::memcpy(buffer.data(), request.Bytes.data(), count);
  return {LinkStatus::Ok, count};
}

WaitResult Win32SerialPort::WaitReadable(std::uint32_t timeoutMs) {
  if (handle_ == nullptr) return WaitResult::Failed;
  const SteadyTime deadline = DeadlineAfter(timeoutMs);
  // The driver's input queue, looked at again and again: without a pause for the first
  // milliseconds, when an acknowledgement is due, then every other millisecond. A pending
  // WaitCommEvent would be the obvious wait, but Wine serves each one with a thread that
  // polls, which costs a silent modem a third of a core.
  // The first milliseconds count from the moment the last bytes went out, not from this call:
  // the reply wait comes in slices, and each must not spin anew.
  constexpr auto kEager = std::chrono::milliseconds(5);
  constexpr DWORD kPollMs = 2;
  const SteadyTime eager = lastSent_ + kEager;
  for (;;) {
    unsigned long queued = 0;
    if (!StillThere(&queued)) return WaitResult::Failed;
    if (queued > 0) {
      knownQueued_ = queued;
      return WaitResult::Readable;
    }
    const DWORD left = MsLeft(deadline);
    if (left == 0) return WaitResult::TimedOut;
    if (std::chrono::steady_clock::now() < eager) {
      SwitchToThread();
    } else {
      Sleep(std::min(left, kPollMs));
    }
  }
}

void Win32SerialPort::Close() {
  if (handle_ == nullptr) return;
  if (flusher_ != nullptr) {
    flusher_->Stop();
    flusher_.reset();
  }
  comm_.CancelIoEx(H(handle_), nullptr);
  comm_.CloseHandle(H(handle_));
  handle_ = nullptr;
}

}  // namespace vintrel
