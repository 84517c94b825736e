#pragma once

#include <windows.h>

#include "console/StdStreams.h"

namespace vintrel::test {

// Puts a handle in place of standard output or error for the test's time.
class StdHandleSwap {
 public:
  StdHandleSwap(StdStream stream, HANDLE handle)
      : which_(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), saved_(GetStdHandle(which_)) {
    SetStdHandle(which_, handle);
  }
  ~StdHandleSwap() { SetStdHandle(which_, saved_); }
  StdHandleSwap(const StdHandleSwap&) = delete;
  StdHandleSwap& operator=(const StdHandleSwap&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

}  // namespace vintrel::test
