#pragma once

#include <cstdint>
#include <functional>

namespace vintrel {

// What the program keeps on disk while it runs (the loader's private copy) and removes on an
// orderly end must go on a forced end too: a second Ctrl+C or SIGTERM, or a console closed,
// ends the process at once, with no destructor run. Whoever holds such things registers how to
// remove them for as long as they exist; EndProcessNow runs that before the process ends.
class ForcedExitRemoval {
 public:
  // remove: run at most once, on the thread that ends the process; it must not wait for other
  // threads, which keep running meanwhile.
  explicit ForcedExitRemoval(std::function<void()> remove);
  // No longer run. Waits while a forced end runs it (the process ends then).
  ~ForcedExitRemoval();
  ForcedExitRemoval(const ForcedExitRemoval&) = delete;
  ForcedExitRemoval& operator=(const ForcedExitRemoval&) = delete;

 private:
  std::uint64_t id_;
};

// Runs every registered removal now, the last registered first, and forgets them (tests).
void RunForcedExitRemovals() noexcept;

// Ends the process at once with this status after the registered removals: no destructors, no
// exit handlers, no flush of any stream.
[[noreturn]] void EndProcessNow(int status) noexcept;

}  // namespace vintrel
