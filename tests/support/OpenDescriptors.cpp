#include "support/OpenDescriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

namespace vintrel::test {

int DescriptorsOn(const std::vector<std::string>& paths, int except) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::stoi(name);
    if (fd == except || fd == own) continue;
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    if (n > 0 &&
        std::find(paths.begin(), paths.end(), std::string(target, static_cast<std::size_t>(n))) != paths.end()) {
      ++count;
    }
  }
  ::closedir(dir);
  return count;
}

}  // namespace vintrel::test
