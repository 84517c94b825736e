// The program's text to its standard handles under Wine: bytes as they are into a pipe, a
// reader that went told apart from a failure, and the UTF-8 a console is given whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "console/windows/StdHandleWriter.h"
#include "windows/Utf16.h"

namespace vintrel {
namespace {

const std::string kDone = "Загрузка окончена.";

struct PrefixCase {
  const char* name;
  std::string text;
  std::size_t whole;
};

class WholeUtf8PrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(WholeUtf8PrefixTest, LeavesACutCharacterForLater) {
  EXPECT_EQ(WholeUtf8Prefix(GetParam().text), GetParam().whole);
}

// In "Загр\xD1" the four letters take two bytes each, 8 in all, and \xD1 opens a two-byte
// character with no second byte, so 8. Bytes that open no character, as \x80 or \xFF, are counted,
// not held back.
INSTANTIATE_TEST_SUITE_P(Texts, WholeUtf8PrefixTest,
                         ::testing::Values(PrefixCase{"Empty", "", 0}, PrefixCase{"Ascii", "abc\n", 4},
                                           PrefixCase{"Russian", kDone, kDone.size()},
                                           PrefixCase{"TwoByteCut", "Загр\xD1", 8},
                                           PrefixCase{"ThreeByteCutAfterTwo", "ab\xE2\x82", 2},
                                           PrefixCase{"ThreeByteWhole", "ab\xE2\x82\xAC", 5},
                                           PrefixCase{"FourByteCutAfterThree", "\xF0\x9F\x98", 0},
                                           PrefixCase{"StrayContinuationPassesOn", "\x80\x80", 2},
                                           PrefixCase{"NotUtf8PassesOn", "a\xFF", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16, RussianGoesBothWaysAndABadByteIsMarked) {
  EXPECT_EQ(Narrow(Widen(kDone)), kDone);
  // A byte that is no UTF-8 becomes U+FFFD instead of failing the conversion.
  EXPECT_EQ(Widen("a\xFF"), std::wstring(L"a\xFFFD"));
}

class PipeTest : public ::testing::Test {
 protected:
  // A buffer of 65536 bytes holds each write these tests make, so the writes finish before ReadAll
  // drains the pipe on the same thread.
  void SetUp() override { ASSERT_NE(CreatePipe(&read_, &write_, nullptr, 1 << 16), 0); }
  // read_ may already be null: AReaderThatWentIsTold closes the read end itself and clears it, so
  // it is not closed twice.
  void TearDown() override {
    if (read_ != nullptr) CloseHandle(read_);
    CloseHandle(write_);
  }
  // Collects up to count bytes and returns fewer only if a read fails or yields nothing.
  std::string ReadAll(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t at = 0;
    while (at < count) {
      DWORD got = 0;
      // ReadFile on a pipe may hand back fewer bytes than asked for, hence the loop.
      if (ReadFile(read_, bytes.data() + at, static_cast<DWORD>(count - at), &got, nullptr) == 0 || got == 0) break;
      at += got;
    }
    bytes.resize(at);
    return bytes;
  }

  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST_F(PipeTest, APipeGetsTheBytesAsTheyAre) {
  StdHandleWriter writer(write_);
  EXPECT_FALSE(writer.IsConsole());
  const std::string line = "{\"event\":\"note\",\"text\":\"" + kDone + "\"}\n";
  EXPECT_EQ(writer.Write(line), StdHandleWriter::Result::Written);
  // A cut character goes out as it is too: the reader puts the pieces together.
  EXPECT_EQ(writer.Write("\xD0"), StdHandleWriter::Result::Written);
  EXPECT_EQ(ReadAll(line.size() + 1), line + "\xD0");
}

TEST_F(PipeTest, AReaderThatWentIsTold) {
  StdHandleWriter writer(write_);
  CloseHandle(read_);
  read_ = nullptr;
  // With the read end closed the write cannot go through, and the writer reports Closed, not
  // Failed.
  EXPECT_EQ(writer.Write(kDone), StdHandleWriter::Result::Closed);
}

TEST(StdHandleWriter, NoHandleIsAFailure) {
  StdHandleWriter none(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(none.IsConsole());
  // No handle at all is Failed, kept apart from a reader that went.
  EXPECT_EQ(none.Write(kDone), StdHandleWriter::Result::Failed);
}

}  // namespace
}  // namespace vintrel
