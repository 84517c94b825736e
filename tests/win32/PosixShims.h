#pragma once
// What the shared core tests take from POSIX and Windows lacks. Windows has no FIFOs: the one
// test that makes one is left out of the Windows run (see CMakeLists.txt).
#include <cerrno>

inline int mkfifo(const char*, int) {
  errno = ENOSYS;
  return -1;
}
