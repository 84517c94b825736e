#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/OutputQueue.h"

namespace vintrel::test {

// What an output queue wrote into its file, once it has written all it holds.
inline std::string QueuedText(cli::OutputQueue& queue, std::FILE* file) {
  EXPECT_TRUE(queue.Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fileno(file), buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace vintrel::test
