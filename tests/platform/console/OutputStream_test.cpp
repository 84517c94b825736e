// The writers behind vintrel-cli's outputs: a full pipe is waited on even where the stream was
// left not to wait, a failure is told apart from a reader that went, a file of the program's
// own never ends inside a line, and a FIFO without a reader is opened without waiting for one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "console/OutputStream.h"
#include "console/linux/FdStreamWriter.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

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
// is cut back to a whole line with room for one last line of up to kRoomForALastLine bytes,
// which starts there; a standard stream's file keeps what the failed write put in it, and says
// how much.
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
  const std::string row = "             0000  ED 04 FB 70 D0 11 22\n";  // 40 bytes
  const std::string second = row + row + row + row + row + row;
  // Five rows fit, and half of the sixth; a cut back to a whole line leaves 128 bytes free
  // behind the second row, no later one.
  const std::size_t fits = 5 * row.size() + row.size() / 2;
  const std::size_t line = 2 * row.size();
  const rlim_t kLimit = first.size() + fits;
  const std::string last = "# vintrel-cli: " + std::string(kRoomForALastLine - 16, '=') + "\n";
  const auto writer = MakeFdStreamWriter(fd, c.ownership);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const sighandler_t before = signal(SIGXFSZ, SIG_IGN);
  rlimit limit{kLimit, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limit);
  const WriteResult one = writer->Write(first);
  const WriteResult two = writer->Write(second);
  const WriteResult note = writer->Write(last);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, before);
  if (c.ownership == FdOwnership::Borrowed) close(fd);

  EXPECT_TRUE(one) << one.Error;
  ASSERT_EQ(two.What, WriteResult::Outcome::Failed);
  EXPECT_EQ(two.Error, "File too large");
  EXPECT_EQ(two.Kept, c.ownership == FdOwnership::OwnedFile ? line : fits);
  std::ifstream in(path, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (c.ownership == FdOwnership::OwnedFile) {
    EXPECT_TRUE(note) << note.Error;
    EXPECT_EQ(now, first + second.substr(0, line) + last);
  } else {
    EXPECT_FALSE(note);
    EXPECT_EQ(now, first + second.substr(0, kLimit - first.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, GrowNoMoreTest,
                         ::testing::Values(GrowNoMoreCase{"TheProgramsOwn", FdOwnership::OwnedFile},
                                           GrowNoMoreCase{"AStandardStreams", FdOwnership::Borrowed}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO that nobody reads yet is opened at once: the writer waits for a reader, not the open,
// and what it was given arrives once one comes.
TEST(OpenOutputStream, AFifoWithoutAReaderDoesNotHoldTheOpen) {
  Folder folder;
  const std::string path = folder.path + "/wire.fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  OutputStream stream = OpenOutputStream(path, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(stream.Writer) << stream.Error;
  EXPECT_TRUE(stream.WaitsForReader);
  std::thread writing([&stream] { EXPECT_TRUE(stream.Writer->Write("first line\n")); });
  std::this_thread::sleep_for(100ms);  // the writer waits for its reader meanwhile
  const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  writing.join();
  stream.Writer.reset();
  EXPECT_EQ(ReadAll(reader), "first line\n");
  close(reader);
}

// Which kind of file an output is decides nothing but how it is opened: a FIFO with its reader
// already there and a plain file are written at once; the file is cut off first.
TEST(OpenOutputStream, AFifoWithItsReaderAndAFileAreWrittenAtOnce) {
  Folder folder;
  const std::string fifo = folder.path + "/wire.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  OutputStream toFifo = OpenOutputStream(fifo, std::nullopt);
  ASSERT_TRUE(toFifo.Writer) << toFifo.Error;
  EXPECT_FALSE(toFifo.WaitsForReader);
  EXPECT_TRUE(toFifo.Writer->Write("line\n"));
  toFifo.Writer.reset();
  fcntl(reader, F_SETFL, 0);
  EXPECT_EQ(ReadAll(reader), "line\n");
  close(reader);

  const std::string file = folder.path + "/wire.txt";
  std::ofstream(file) << "an older and longer trace\n";
  OutputStream toFile = OpenOutputStream(file, std::nullopt);
  ASSERT_TRUE(toFile.Writer) << toFile.Error;
  EXPECT_TRUE(toFile.Writer->Write("line\n"));
  toFile.Writer.reset();
  std::ifstream in(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "line\n");
}

}  // namespace
}  // namespace vintrel
