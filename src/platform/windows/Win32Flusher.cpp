#include "windows/Win32Flusher.h"

#include <mutex>
#include <set>

namespace vintrel {
namespace {

// The devices that a stuck flush still holds through its own handle after its port closed.
std::mutex heldMutex;
std::multiset<std::string> heldByStuckFlush;

}  // namespace

std::shared_ptr<Win32Flusher> Win32Flusher::Start(Win32Comm& comm, HANDLE port, const std::string& path) {
  std::shared_ptr<Win32Flusher> flusher(new Win32Flusher(comm, path));
  if (!comm.DuplicateHandle(port, &flusher->port_)) flusher->port_ = nullptr;
  flusher->request_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  flusher->done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (flusher->port_ == nullptr || flusher->request_ == nullptr || flusher->done_ == nullptr) return nullptr;
  // The thread's own share of the flusher, handed over through the thread's parameter.
  auto threadShare = std::make_unique<std::shared_ptr<Win32Flusher>>(flusher);
  flusher->thread_ = CreateThread(nullptr, 64 * 1024, Run, threadShare.get(), 0, nullptr);
  if (flusher->thread_ == nullptr) return nullptr;
  (void)threadShare.release();  // Run owns it now
  return flusher;
}

bool Win32Flusher::Holds(const std::string& path) {
  const std::lock_guard lock(heldMutex);
  return heldByStuckFlush.contains(path);
}

Win32Flusher::~Win32Flusher() {
  if (port_ != nullptr) comm_.CloseHandle(port_);
  for (HANDLE h : {request_, done_, thread_}) {
    if (h != nullptr) CloseHandle(h);
  }
  if (stuck_) {
    const std::lock_guard lock(heldMutex);
    if (const auto at = heldByStuckFlush.find(path_); at != heldByStuckFlush.end()) heldByStuckFlush.erase(at);
  }
}

bool Win32Flusher::Flush(DWORD timeoutMs, HANDLE stop) {
  if (stuck_) return false;  // the last flush never came back: the device takes nothing
  SetEvent(request_);
  // The flush's own end comes first: one that ended as the stop came still counts.
  const HANDLE events[] = {done_, stop};
  if (WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, timeoutMs) == WAIT_OBJECT_0) return flushed_;
  // Where the driver honours it, the flush ends now; otherwise the thread stays in it.
  comm_.CancelSynchronousIo(thread_);
  constexpr DWORD kCancelGraceMs = 100;
  if (WaitForSingleObject(done_, kCancelGraceMs) != WAIT_OBJECT_0) {
    stuck_ = true;
    const std::lock_guard lock(heldMutex);
    heldByStuckFlush.insert(path_);
  }
  return false;
}

void Win32Flusher::Stop() {
  quit_ = true;
  SetEvent(request_);
  if (!stuck_) WaitForSingleObject(thread_, 1000);
}

DWORD WINAPI Win32Flusher::Run(void* parameter) {
  // The last of the port's and the thread's shares to go frees the flusher.
  const std::shared_ptr<Win32Flusher> self = std::move(
      *std::unique_ptr<std::shared_ptr<Win32Flusher>>(static_cast<std::shared_ptr<Win32Flusher>*>(parameter)));
  for (;;) {
    WaitForSingleObject(self->request_, INFINITE);
    if (self->quit_) break;
    self->flushed_ = self->comm_.FlushFileBuffers(self->port_) != FALSE;
    SetEvent(self->done_);
  }
  return 0;
}

}  // namespace vintrel
