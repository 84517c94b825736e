// Win32SerialPort over a stand-in for the driver's calls, under Wine: requests that outlive
// their cancel, a flush that never returns, and a driver that refuses the modem-control lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "link/SerialLink.h"
#include "windows/Win32Comm.h"
#include "windows/Win32SerialPort.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

const HANDLE kPort = reinterpret_cast<HANDLE>(0x5150);
const HANDLE kPortCopy = reinterpret_cast<HANDLE>(0x5154);

enum class Request { Completes, PendsUntilCancel, PendsPastCancel };

std::uint32_t BitFieldWord(const DCB& dcb) {
  std::uint32_t word = 0;
  std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(&dcb) + offsetof(DCB, BaudRate) + sizeof(DWORD),
              sizeof word);
  return word;
}

// A driver as the port sees it. The device holds one open at a time, counting the flush's
// own handle; the requests it holds stay with it until the test ends them.
class FakeComm : public Win32Comm {
 public:
  // What the driver does.
  bool RefusesLines = false;    // SetCommState fails while DTR or RTS is to be raised
  bool RefusesLine = false;     // SetCommState always fails
  bool RefusesEscapes = false;  // EscapeCommFunction fails
  Request Reads = Request::Completes;
  Request Writes = Request::Completes;
  bool FlushHangs = false;
  bool FlushHearsCancel = false;  // a hanging flush ends at CancelSynchronousIo
  DWORD InQueue = 16;             // bytes the driver says it holds for reading
  DWORD OutQueue = 0;             // and still has to send

  // What it saw.
  std::vector<DCB> States;
  std::vector<DWORD> Escapes;
  std::vector<const void*> IoBuffers;
  OVERLAPPED* Held = nullptr;  // the request it did not let go of
  void* HeldBuffer = nullptr;
  int ReadCalls = 0;
  std::atomic<int> OpenHandles{0};
  HANDLE FlushRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  ~FakeComm() override { CloseHandle(FlushRelease); }

  HANDLE CreateFile(const char*, DWORD, DWORD, DWORD, DWORD) override {
    if (OpenHandles > 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    ++OpenHandles;
    return kPort;
  }
  DWORD GetFileType(HANDLE) override { return FILE_TYPE_CHAR; }
  BOOL CloseHandle(HANDLE file) override {
    if (file == kPort || file == kPortCopy) --OpenHandles;
    return TRUE;
  }
  BOOL DuplicateHandle(HANDLE, HANDLE* copy) override {
    ++OpenHandles;
    *copy = kPortCopy;
    return TRUE;
  }
  BOOL SetCommState(HANDLE, DCB* dcb) override {
    States.push_back(*dcb);
    const bool lines = dcb->fDtrControl != DTR_CONTROL_DISABLE || dcb->fRtsControl != RTS_CONTROL_DISABLE;
    if (RefusesLine || (RefusesLines && lines)) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    return TRUE;
  }
  BOOL SetCommTimeouts(HANDLE, COMMTIMEOUTS*) override { return TRUE; }
  BOOL SetCommMask(HANDLE, DWORD) override { return TRUE; }
  BOOL EscapeCommFunction(HANDLE, DWORD function) override {
    Escapes.push_back(function);
    if (RefusesEscapes) SetLastError(ERROR_GEN_FAILURE);
    return RefusesEscapes ? FALSE : TRUE;
  }
  BOOL PurgeComm(HANDLE, DWORD) override { return TRUE; }
  BOOL ClearCommError(HANDLE, DWORD* errors, COMSTAT* status) override {
    *errors = 0;
    *status = COMSTAT{};
    status->cbInQue = InQueue;
    status->cbOutQue = OutQueue;
    return TRUE;
  }
  BOOL WriteFile(HANDLE, const void* bytes, DWORD count, DWORD* written, OVERLAPPED* overlapped) override {
    IoBuffers.push_back(bytes);
    return Start(Writes, const_cast<void*>(bytes), count, written, overlapped);
  }
  BOOL ReadFile(HANDLE, void* buffer, DWORD, DWORD* got, OVERLAPPED* overlapped) override {
    ++ReadCalls;
    IoBuffers.push_back(buffer);
    return Start(Reads, buffer, 0, got, overlapped);
  }
  BOOL WaitCommEvent(HANDLE, DWORD*, OVERLAPPED*) override {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BOOL GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD* transferred) override {
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal == 0) return TRUE;
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  BOOL CancelIoEx(HANDLE, OVERLAPPED* overlapped) override {
    if (Held == nullptr || (overlapped != nullptr && overlapped != Held) || pastCancel_) return TRUE;
    Held->Internal = 0xC0000120;  // cancelled
    Held->InternalHigh = 0;
    SetEvent(Held->hEvent);
    Held = nullptr;
    return TRUE;
  }
  BOOL FlushFileBuffers(HANDLE) override {
    if (FlushHangs) WaitForSingleObject(FlushRelease, INFINITE);
    return TRUE;
  }
  BOOL CancelSynchronousIo(HANDLE) override {
    if (!FlushHearsCancel) return FALSE;
    SetEvent(FlushRelease);
    return TRUE;
  }

 private:
  BOOL Start(Request kind, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
    // A record the driver still holds must never come back with a new request.
    EXPECT_NE(overlapped, Held) << "a pending request's record was used again";
    if (kind == Request::Completes) {
      *done = count;
      overlapped->Internal = 0;
      overlapped->InternalHigh = count;
      SetEvent(overlapped->hEvent);
      return TRUE;
    }
    Held = overlapped;
    HeldBuffer = buffer;
    pastCancel_ = kind == Request::PendsPastCancel;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  bool pastCancel_ = false;
};

template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

bool Within(const void* pointer, const void* start, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(pointer);
  const auto* s = static_cast<const std::uint8_t*>(start);
  return p >= s && p < s + size;
}

TEST(Win32PortLines, DtrAndRtsAreAskedForAndARefusalOfThemAloneIsLetBe) {
  struct Case {
    const char* Name;
    bool RefusesLines, RefusesLine, RefusesEscapes;
    bool Configured;
    std::size_t StatesTried;
    std::vector<DWORD> Escapes;
  };
  const Case cases[] = {
      {"driver takes the line", false, false, false, true, 1, {}},
      {"driver refuses the control lines", true, false, false, true, 2, {SETDTR, SETRTS}},
      {"...and refuses them on their own too", true, false, true, true, 2, {SETDTR, SETRTS}},
      {"driver refuses every line", false, true, false, false, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeComm comm;
    comm.RefusesLines = c.RefusesLines;
    comm.RefusesLine = c.RefusesLine;
    comm.RefusesEscapes = c.RefusesEscapes;
    Win32SerialPort port(comm);
    ASSERT_TRUE(port.Open("COM5").Ok);
    const PortResult result = port.Configure(kBootLineSettings);
    EXPECT_EQ(result.Ok, c.Configured) << result.Reason;
    ASSERT_EQ(comm.States.size(), c.StatesTried);
    // The first request is the line exactly as the boot ROM wants it.
    EXPECT_EQ(BitFieldWord(comm.States[0]), 0x1011u);
    EXPECT_EQ(comm.States[0].BaudRate, 115200u);
    if (c.StatesTried > 1) {
      EXPECT_EQ(BitFieldWord(comm.States[1]), 0x0001u);
    }
    EXPECT_EQ(comm.Escapes, c.Escapes);
  }
}

// The caller's buffer goes out of scope as soon as the read returns; the driver may write
// into what it was given until it lets go of the request.
TEST(Win32PortRequests, AReadThatOutlivesItsCancelLosesThePortAndKeepsItsRecord) {
  FakeComm comm;
  comm.Reads = Request::PendsPastCancel;
  {
    Win32SerialPort port(comm);
    ASSERT_TRUE(port.Open("COM5").Ok);
    std::array<std::uint8_t, 64> reply{};
    EXPECT_EQ(port.ReadAvailable(reply).Status, LinkStatus::Failed);
    ASSERT_NE(comm.Held, nullptr);
    EXPECT_FALSE(Within(comm.HeldBuffer, reply.data(), reply.size())) << "the driver got the caller's buffer";
    EXPECT_TRUE(port.Lost());
    EXPECT_FALSE(port.IsOpen());
    const int calls = comm.ReadCalls;
    EXPECT_EQ(port.ReadAvailable(reply).Status, LinkStatus::Failed);
    EXPECT_EQ(port.Write(reply, 100), LinkStatus::Failed);
    EXPECT_EQ(comm.ReadCalls, calls) << "a lost port was used again";
  }
  // The port is gone; the driver ends the request now: its record and event are still there.
  std::memset(comm.HeldBuffer, 0xAA, 64);
  comm.Held->Internal = 0;
  EXPECT_TRUE(SetEvent(comm.Held->hEvent)) << "the request's event was closed under it";
  EXPECT_EQ(comm.OpenHandles, 0);
}

TEST(Win32PortRequests, AWriteThatOutlivesItsCancelKeepsTheBytesItWasGiven) {
  FakeComm comm;
  comm.Writes = Request::PendsPastCancel;
  const std::vector<std::uint8_t> sent{0xFE, 0x00, 0xFF, 0x01, 0x02};
  {
    Win32SerialPort port(comm);
    ASSERT_TRUE(port.Open("COM5").Ok);
    {
      std::vector<std::uint8_t> packet = sent;
      EXPECT_EQ(port.Write(packet, 20), LinkStatus::Failed);
      ASSERT_NE(comm.Held, nullptr);
      EXPECT_FALSE(Within(comm.HeldBuffer, packet.data(), packet.size()));
      std::fill(packet.begin(), packet.end(), 0);
    }
    EXPECT_TRUE(port.Lost());
  }
  EXPECT_EQ(std::memcmp(comm.HeldBuffer, sent.data(), sent.size()), 0);
  EXPECT_TRUE(SetEvent(comm.Held->hEvent));
}

// A request that ends at its cancel leaves the port as it was: the next one goes out.
TEST(Win32PortRequests, ARequestThatEndsAtItsCancelKeepsThePort) {
  FakeComm comm;
  comm.Reads = Request::PendsUntilCancel;
  Win32SerialPort port(comm);
  ASSERT_TRUE(port.Open("COM5").Ok);
  std::array<std::uint8_t, 16> reply{};
  const ReadResult first = port.ReadAvailable(reply);
  EXPECT_EQ(first.Status, LinkStatus::Ok);
  EXPECT_EQ(first.Count, 0u);
  EXPECT_FALSE(port.Lost());
  comm.Reads = Request::Completes;
  EXPECT_EQ(port.ReadAvailable(reply).Status, LinkStatus::Ok);
  EXPECT_EQ(comm.ReadCalls, 2);
}

// What the driver's queues say spares a request: nothing to read queues no read (Wine would
// keep it pending), nothing left to send needs no flush (a hanging one is never reached).
TEST(Win32PortRequests, EmptyQueuesNeedNoRequest) {
  FakeComm comm;
  comm.InQueue = 0;
  comm.OutQueue = 0;
  comm.Reads = Request::PendsPastCancel;
  comm.FlushHangs = true;
  Win32SerialPort port(comm);
  ASSERT_TRUE(port.Open("COM5").Ok);
  std::array<std::uint8_t, 16> reply{};
  const ReadResult read = port.ReadAvailable(reply);
  EXPECT_EQ(read.Status, LinkStatus::Ok);
  EXPECT_EQ(read.Count, 0u);
  EXPECT_EQ(comm.ReadCalls, 0);
  EXPECT_EQ(port.Drain(50), LinkStatus::Ok);
  EXPECT_FALSE(port.Lost());
}

// The flush's own handle keeps the device open after the port closed: the next open is
// refused, and the reason is this program's stuck flush, not another program.
TEST(Win32PortRequests, AStuckFlushIsNotBlamedOnAnotherProgram) {
  FakeComm comm;
  comm.FlushHangs = true;
  comm.OutQueue = 5;
  {
    Win32SerialPort port(comm);
    ASSERT_TRUE(port.Open("COM5").Ok);
    EXPECT_EQ(port.Drain(50), LinkStatus::Failed);
    EXPECT_TRUE(port.Lost());
    EXPECT_FALSE(port.IsOpen());
  }
  Win32SerialPort next(comm);
  const PortResult refused = next.Open("COM5");
  EXPECT_FALSE(refused.Ok);
  // Not "another program holds it": the advice is to replug the modem.
  EXPECT_EQ(refused.Kind, PortFailure::HeldByEarlierLoad);
  EXPECT_NE(refused.Reason.find("earlier load of this program"), std::string::npos) << refused.Reason;

  // The driver lets the flush go: the device is free again.
  SetEvent(comm.FlushRelease);
  ASSERT_TRUE(WaitUntil([&] { return comm.OpenHandles == 0; }, 10s));
  EXPECT_TRUE(next.Open("COM5").Ok);
}

// A stop (a command-line program's Ctrl+C) ends a write or a drain that waits for a stalled
// device at once, as its deadline would; one that needs no wait still goes through.
class StopEvent {
 public:
  StopEvent() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~StopEvent() {
    if (setter_.joinable()) setter_.join();
    CloseHandle(event_);
  }
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  [[nodiscard]] HANDLE Handle() const { return event_; }
  void Set() { SetEvent(event_); }
  void SetLater() {
    setter_ = std::thread([this] {
      Sleep(100);
      SetEvent(event_);
    });
  }

 private:
  HANDLE event_;
  std::thread setter_;
};

enum class StopComes { Never, Before, During };

// Far beyond what any case takes unless the stop is missed.
constexpr std::uint32_t kLongDeadlineMs = 30000;

TEST(Win32PortStop, AWriteEndsAtTheStop) {
  struct Case {
    const char* Name;
    Request Writes;
    StopComes Stop;
    LinkStatus Status;
    bool Lost;
  };
  const Case cases[] = {
      {"the driver takes it at once, stop already asked", Request::Completes, StopComes::Before, LinkStatus::Ok, false},
      {"the driver holds it, stop already asked", Request::PendsUntilCancel, StopComes::Before, LinkStatus::Failed,
       false},
      {"the driver holds it, stop while it waits", Request::PendsUntilCancel, StopComes::During, LinkStatus::Failed,
       false},
      {"the driver holds it past its cancel", Request::PendsPastCancel, StopComes::During, LinkStatus::Failed, true},
  };
  const std::vector<std::uint8_t> packet{0x7E, 0x01, 0x02, 0x7E};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeComm comm;
    comm.Writes = c.Writes;
    StopEvent stop;
    {
      Win32SerialPort port(comm);
      port.WatchStop(stop.Handle());
      ASSERT_TRUE(port.Open("COM5").Ok);
      if (c.Stop == StopComes::Before) stop.Set();
      if (c.Stop == StopComes::During) stop.SetLater();
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(port.Write(packet, kLongDeadlineMs), c.Status);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongDeadlineMs))
          << "the write waited for its deadline";
      EXPECT_EQ(port.Lost(), c.Lost);
      EXPECT_EQ(port.IsOpen(), !c.Lost);
    }
    if (comm.Held != nullptr) SetEvent(comm.Held->hEvent);  // the driver lets go at last
  }
}

TEST(Win32PortStop, ADrainEndsAtTheStop) {
  struct Case {
    const char* Name;
    bool FlushHearsCancel;
    bool Lost;
  };
  const Case cases[] = {
      {"the flush hears its cancel", true, false},
      {"the flush does not", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeComm comm;
    comm.FlushHangs = true;
    comm.FlushHearsCancel = c.FlushHearsCancel;
    comm.OutQueue = 5;
    StopEvent stop;
    {
      Win32SerialPort port(comm);
      port.WatchStop(stop.Handle());
      ASSERT_TRUE(port.Open("COM5").Ok);
      stop.SetLater();
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(port.Drain(kLongDeadlineMs), LinkStatus::Failed);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongDeadlineMs))
          << "the drain waited for its deadline";
      EXPECT_EQ(port.Lost(), c.Lost);
    }
    SetEvent(comm.FlushRelease);
    EXPECT_TRUE(WaitUntil([&] { return comm.OpenHandles == 0; }, 10s));
  }
}

}  // namespace
}  // namespace vintrel
