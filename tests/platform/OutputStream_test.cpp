// The writers behind vintrel-cli's outputs: a full pipe is waited on even where the stream was
// left not to wait, a failure is told apart from a reader that went, and a file of the
// program's own never ends inside a line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "StdStreams.h"
#include "linux/FdStreamWriter.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// A folder of the test's own, gone with what is in it.
struct Folder {
  Folder() {
    char name[] = "/tmp/vintrel-output-test.XXXXXX";
    path = mkdtemp(name) != nullptr ? name : "";
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

// A full pipe whose reader takes a page now and then: every text arrives whole and in order,
// whether or not its descriptor was left in non-blocking mode.
class FullPipeTest : public ::testing::TestWithParam<bool> {};

TEST_P(FullPipeTest, IsWaitedOnAndLosesNothing) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  if (GetParam()) fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "{\"event\":\"progress\",\"number\":" + std::to_string(i) + "}\n";
  std::string got;
  std::thread reader([&got, fd = fds[0]] {
    char buffer[1024];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(100us);
    }
  });
  {
    const auto writer = MakeFdStreamWriter(fds[1], FdOwnership::OwnedStream);
    for (std::size_t at = 0; at < expected.size(); at += 3000) {
      const WriteResult result = writer->Write(std::string_view(expected).substr(at, 3000));
      ASSERT_TRUE(result) << result.Error;
    }
  }
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Modes, FullPipeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NonBlocking" : "Blocking"; });

// A reader that went is the reader's choice; a write the system refuses is a loss, in its words.
struct RefusalCase {
  const char* name;
  WriteResult::Outcome outcome;
  const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, SaysWhichItIs) {
  const std::string name = GetParam().name;
  int fd = -1;
  if (name == "DevFull") fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (name == "ReadOnly") fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (name == "ReaderGone") {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    fd = fds[1];
  }
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const sighandler_t before = signal(SIGPIPE, SIG_IGN);
  const WriteResult result = MakeFdStreamWriter(fd, FdOwnership::OwnedStream)->Write("line\n");
  signal(SIGPIPE, before);
  EXPECT_EQ(result.What, GetParam().outcome);
  EXPECT_EQ(result.Error, GetParam().error);
  EXPECT_FALSE(result);
}

INSTANTIATE_TEST_SUITE_P(Streams, RefusalTest,
                         ::testing::Values(RefusalCase{"DevFull", WriteResult::Outcome::Failed,
                                                       "No space left on device"},
                                           RefusalCase{"ReadOnly", WriteResult::Outcome::Failed, "Bad file descriptor"},
                                           RefusalCase{"ReaderGone", WriteResult::Outcome::ReaderGone, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that may grow no more (RLIMIT_FSIZE, as `ulimit -f` sets it): one of the program's own
// is cut back to its last whole line, and what comes next starts there; a standard stream's
// file keeps what the failed write put in it, and says how much.
struct GrowNoMoreCase {
  const char* name;
  FdOwnership ownership;
};

void PrintTo(const GrowNoMoreCase& c, std::ostream* out) { *out << c.name; }

class GrowNoMoreTest : public ::testing::TestWithParam<GrowNoMoreCase> {};

TEST_P(GrowNoMoreTest, EndsWhereItSays) {
  const auto& c = GetParam();
  Folder folder;
  const std::string path = folder.path + "/trace.txt";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string first = "0.000001 ttyUSB0 -  open: ok\n";
  const std::string second = "0.000002 ttyUSB0 -  wrote 3 bytes\n0003 ED\n";
  // The second text's first line fits, and four bytes of its second.
  const std::size_t line = second.find('\n') + 1;
  const rlim_t kLimit = first.size() + line + 4;
  const auto writer = MakeFdStreamWriter(fd, c.ownership);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const sighandler_t before = signal(SIGXFSZ, SIG_IGN);
  rlimit limit{kLimit, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limit);
  const WriteResult one = writer->Write(first);
  const WriteResult two = writer->Write(second);
  const WriteResult note = writer->Write("#\n");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, before);
  if (c.ownership == FdOwnership::Borrowed) close(fd);

  EXPECT_TRUE(one) << one.Error;
  ASSERT_EQ(two.What, WriteResult::Outcome::Failed);
  EXPECT_EQ(two.Error, "File too large");
  EXPECT_EQ(two.Kept, c.ownership == FdOwnership::OwnedFile ? line : line + 4);
  std::ifstream in(path, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (c.ownership == FdOwnership::OwnedFile) {
    EXPECT_TRUE(note) << note.Error;
    EXPECT_EQ(now, first + second.substr(0, line) + "#\n");
  } else {
    EXPECT_FALSE(note);
    EXPECT_EQ(now, first + second.substr(0, kLimit - first.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, GrowNoMoreTest,
                         ::testing::Values(GrowNoMoreCase{"TheProgramsOwn", FdOwnership::OwnedFile},
                                           GrowNoMoreCase{"AStandardStreams", FdOwnership::Borrowed}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel
