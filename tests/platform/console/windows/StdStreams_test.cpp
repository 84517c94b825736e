// The command-line program's standard streams under Wine: the writer over a pipe or a file,
// a reader that went, and the width only of a console that takes the redraw sequences.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "console/StdStreams.h"
#include "StdHandleSwap.h"
#include "TempFolder.h"
#include "windows/Utf16.h"

namespace vintrel {
namespace {

const std::string kLine = "Загрузка окончена.\n";

using test::StdHandleSwap;

class StdStreamsTest : public ::testing::TestWithParam<StdStream> {};

TEST_P(StdStreamsTest, APipeGetsTheBytesAndAReaderThatWentEndsTheWrites) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_NE(CreatePipe(&read, &write, nullptr, 1 << 16), 0);
  std::unique_ptr<StreamWriter> writer;
  {
    const StdHandleSwap swap(GetParam(), write);
    writer = MakeStreamWriter(GetParam());
    EXPECT_FALSE(TerminalWidth(GetParam()).has_value());
  }
  EXPECT_TRUE(writer->Write(kLine));
  std::string got(kLine.size(), '\0');
  DWORD count = 0;
  ASSERT_NE(ReadFile(read, got.data(), static_cast<DWORD>(got.size()), &count, nullptr), 0);
  got.resize(count);
  EXPECT_EQ(got, kLine);

  CloseHandle(read);
  EXPECT_EQ(writer->Write(kLine).What, WriteResult::Outcome::ReaderGone);
  EXPECT_FALSE(writer->Write(kLine)) << "a writer whose reader went must stay done";
  CloseHandle(write);
}

// A pipe that a parent left in no-wait mode takes nothing while it is full: the writer waits
// for its reader, which takes a little now and then, and nothing is lost.
TEST_P(StdStreamsTest, AFullPipeInNoWaitModeIsWaitedOn) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_NE(CreatePipe(&read, &write, nullptr, 4096), 0);
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ASSERT_NE(SetNamedPipeHandleState(write, &mode, nullptr, nullptr), 0) << GetLastError();
  std::string expected;
  for (int i = 0; expected.size() < 64 * 1024; ++i) expected += "{\"n\":" + std::to_string(i) + "}\n";
  std::string got;
  std::thread reader([&got, read, size = expected.size()] {
    char buffer[512];
    while (got.size() < size) {
      DWORD count = 0;
      if (ReadFile(read, buffer, sizeof buffer, &count, nullptr) == 0) break;
      got.append(buffer, count);
      Sleep(1);
    }
  });
  std::unique_ptr<StreamWriter> writer;
  {
    const StdHandleSwap swap(GetParam(), write);
    writer = MakeStreamWriter(GetParam());
  }
  for (std::size_t at = 0; at < expected.size(); at += 4096) {
    const WriteResult result = writer->Write(std::string_view(expected).substr(at, 4096));
    ASSERT_TRUE(result) << result.Error;
  }
  reader.join();
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
  CloseHandle(read);
  CloseHandle(write);
}

// A handle that refuses the write is a failure in the system's words, not a reader that went.
TEST_P(StdStreamsTest, AFailedWriteSaysWhy) {
  TempFolder folder;
  const std::string path = folder.Write("только-чтение.txt", "");
  const HANDLE file =
      CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::unique_ptr<StreamWriter> writer;
  {
    const StdHandleSwap swap(GetParam(), file);
    writer = MakeStreamWriter(GetParam());
  }
  const WriteResult result = writer->Write(kLine);
  EXPECT_EQ(result.What, WriteResult::Outcome::Failed);
  EXPECT_FALSE(result.Error.empty());
  CloseHandle(file);
}

TEST_P(StdStreamsTest, AFileGetsTheBytesAndHasNoWidth) {
  TempFolder folder;
  const std::string path = folder.Path("вывод.txt");
  const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    const StdHandleSwap swap(GetParam(), file);
    EXPECT_FALSE(TerminalWidth(GetParam()).has_value());
    const auto writer = MakeStreamWriter(GetParam());
    EXPECT_TRUE(writer->Write(kLine));
    EXPECT_TRUE(writer->Write("\xD0"));  // a character cut in two goes out whole with the next
    EXPECT_TRUE(writer->Write("\x97\n"));
  }
  CloseHandle(file);
  EXPECT_EQ(TempFolder::Read(path), kLine + "З\n");
}

TEST_P(StdStreamsTest, NoHandleIsNoTerminalAndAFailedWrite) {
  const StdHandleSwap swap(GetParam(), nullptr);
  EXPECT_FALSE(TerminalWidth(GetParam()).has_value());
  EXPECT_FALSE(MakeStreamWriter(GetParam())->Write(kLine));
}

// A console of the test's own, with the redraw sequences turned off as an old console has
// them: it has a width, and it was made to take them.
TEST_P(StdStreamsTest, AConsoleHasAWidthAndTakesRedrawSequences) {
  FreeConsole();
  ASSERT_NE(AllocConsole(), 0) << GetLastError();
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  DWORD mode = 0;
  ASSERT_NE(GetConsoleMode(console, &mode), 0) << "no working console: Wine needs a display for one (with-display.sh)";
  SetConsoleMode(console, mode & ~DWORD{0x0004});
  {
    const StdHandleSwap swap(GetParam(), console);
    const auto width = TerminalWidth(GetParam());
    ASSERT_TRUE(width.has_value());
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_NE(GetConsoleScreenBufferInfo(console, &info), 0);
    EXPECT_EQ(*width, info.srWindow.Right - info.srWindow.Left + 1);
    EXPECT_GT(*width, 0);
    ASSERT_NE(GetConsoleMode(console, &mode), 0);
    EXPECT_NE(mode & 0x0004, 0u) << "the console does not take the redraw sequences";
    EXPECT_TRUE(MakeStreamWriter(GetParam())->Write(kLine));
  }
  CloseHandle(console);
  FreeConsole();
}

INSTANTIATE_TEST_SUITE_P(Streams, StdStreamsTest, ::testing::Values(StdStream::Out, StdStream::Err),
                         [](const auto& info) { return info.param == StdStream::Out ? "Out" : "Err"; });

}  // namespace
}  // namespace vintrel
