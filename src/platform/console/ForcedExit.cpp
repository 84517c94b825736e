#include "console/ForcedExit.h"

#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace vintrel {
namespace {

struct Registry {
  std::mutex Mutex;
  std::uint64_t Next = 0;
  std::map<std::uint64_t, std::function<void()>> Removals;
};

// Never destroyed: a forced end may come while the process's static objects are going.
Registry& TheRegistry() {
  static auto* registry = new Registry;
  return *registry;
}

// The caller holds the registry's mutex.
void RunAll(Registry& registry) noexcept {
  for (auto it = registry.Removals.rbegin(); it != registry.Removals.rend(); ++it) {
    try {
      it->second();
    } catch (...) {
      // The process ends all the same; the others still get their turn.
    }
  }
  registry.Removals.clear();
}

}  // namespace

ForcedExitRemoval::ForcedExitRemoval(std::function<void()> remove) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.Mutex);
  id_ = registry.Next++;
  registry.Removals.emplace(id_, std::move(remove));
}

ForcedExitRemoval::~ForcedExitRemoval() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.Mutex);
  registry.Removals.erase(id_);
}

void RunForcedExitRemovals() noexcept {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.Mutex);
  RunAll(registry);
}

void EndProcessNow(int status) noexcept {
  Registry& registry = TheRegistry();
  // Held to the end: an orderly removal on another thread waits instead of racing this one.
  registry.Mutex.lock();
  RunAll(registry);
  std::_Exit(status);
}

}  // namespace vintrel
