#include "console/windows/ConsoleStops.h"

#include <mutex>
#include <system_error>

#include "console/ForcedExit.h"

namespace vintrel {
namespace {

std::mutex gCurrentMutex;
ConsoleStops* gCurrent = nullptr;

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                          std::string("cannot watch for Ctrl+C: ") + what);
}

int SignalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return ConsoleStops::kSigInt;
    case CTRL_CLOSE_EVENT: return ConsoleStops::kSigHup;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return ConsoleStops::kSigTerm;
    default: return 0;
  }
}

}  // namespace

ConsoleStops::ConsoleStops(EndProcess endProcess)
    : endProcess_(endProcess ? std::move(endProcess) : [](int status) { EndProcessNow(status); }) {
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  finishedEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent_ == nullptr || finishedEvent_ == nullptr) {
    if (stopEvent_ != nullptr) CloseHandle(stopEvent_);
    if (finishedEvent_ != nullptr) CloseHandle(finishedEvent_);
    Fail("CreateEvent");
  }
  {
    const std::lock_guard lock(gCurrentMutex);
    gCurrent = this;
  }
  if (SetConsoleCtrlHandler(&ConsoleStops::Handle, TRUE) == 0) {
    {
      const std::lock_guard lock(gCurrentMutex);
      gCurrent = nullptr;
    }
    CloseHandle(stopEvent_);
    CloseHandle(finishedEvent_);
    Fail("SetConsoleCtrlHandler");
  }
}

ConsoleStops::~ConsoleStops() {
  SetConsoleCtrlHandler(&ConsoleStops::Handle, FALSE);
  {
    const std::lock_guard lock(gCurrentMutex);
    gCurrent = nullptr;
  }
  // A handler still waiting for the close is let go, and gone, before its handles are.
  SetEvent(finishedEvent_);
  while (busy_.load() != 0) Sleep(1);
  CloseHandle(stopEvent_);
  CloseHandle(finishedEvent_);
}

void ConsoleStops::Finish(int status) {
  status_.store(status);
  SetEvent(finishedEvent_);
}

BOOL WINAPI ConsoleStops::Handle(DWORD event) {
  ConsoleStops* current = nullptr;
  {
    // Not held while a close waits: a second event, or the destructor, must get through.
    const std::lock_guard lock(gCurrentMutex);
    current = gCurrent;
    if (current != nullptr) current->busy_.fetch_add(1);
  }
  if (current == nullptr) return FALSE;
  const BOOL taken = current->Take(event);
  current->busy_.fetch_sub(1);
  return taken;
}

BOOL ConsoleStops::Take(DWORD event) {
  const int signal = SignalOf(event);
  if (signal == 0) return FALSE;
  // The first event names the stop; a close after Ctrl+C still waits for the program.
  int before = 0;
  signal_.compare_exchange_strong(before, signal);
  const bool closing = signal != kSigInt;
  // The second Ctrl+C means the user will not wait for the orderly stop.
  if (before != 0 && !closing) {
    endProcess_(128 + signal);
    return TRUE;
  }
  source_.request_stop();
  SetEvent(stopEvent_);
  if (!closing) return TRUE;
  // The console, the session or the machine is going: the process ends when this returns, so
  // the loads get their time to close the file and the port, and the status is the program's.
  const DWORD waited = WaitForSingleObject(finishedEvent_, kCloseGraceMs);
  const int status = status_.load();
  endProcess_(waited == WAIT_OBJECT_0 && status >= 0 ? status : 128 + signal);
  return TRUE;
}

}  // namespace vintrel
