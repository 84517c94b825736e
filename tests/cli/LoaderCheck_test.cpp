#include "cli/LoaderCheck.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/OutputQueue.h"
#include "cli/Reporter.h"
#include "console/linux/FdStreamWriter.h"
#include "support/TempLoaderFile.h"

namespace vintrel::cli {
namespace {

// Takes the loader in a process whose files may not grow past 64 KiB: the private copy of a
// larger file is killed by SIGXFSZ, so a process that ends by its own status never copied it.
[[noreturn]] void TakeWithoutRoomForACopy(const std::string& path) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, SIG_DFL);
  OutputQueue err{MakeFdStreamWriter(STDERR_FILENO)};
  OutputQueue out{MakeFdStreamWriter(STDOUT_FILENO)};
  int status = -1;
  {
    Reporter reporter(ProgressStyle::Plain, false, 0, err, out);
    (void)TakeLoader(path, reporter, status);
  }
  (void)err.Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  std::_Exit(status);
}

std::vector<std::uint8_t> OneMiB(std::vector<std::uint8_t> head) {
  head.resize(std::size_t{1} << 20, 0);  // a record of zeros ends a loader's table
  return head;
}

// A file picked by mistake (a firmware image of gigabytes) is refused on its first bytes and
// never copied whole; a loader is copied, as the signal shows.
TEST(TakeLoaderDeathTest, ChecksTheSignatureBeforeTheCopy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const test::TempFile other("firmware.bin", OneMiB({'M', 'Z', 0x90, 0x00}));
  EXPECT_EXIT(TakeWithoutRoomForACopy(other.Path()), ::testing::ExitedWithCode(2), "firmware.bin");
  const test::TempFile loader("usbloader.bin", OneMiB(test::LoaderHeader({{1, (1U << 20) - 1024, 0x30000, 1024}})));
  EXPECT_EXIT(TakeWithoutRoomForACopy(loader.Path()), ::testing::KilledBySignal(SIGXFSZ), "");
}

}  // namespace
}  // namespace vintrel::cli
