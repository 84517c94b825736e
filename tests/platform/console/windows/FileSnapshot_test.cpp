// The loader's private copy under Wine: it keeps the bytes it was taken with whatever happens
// to the file, nobody can write over it, the engine's open still reads it, and it is gone
// with everything made for it once it is let go. Run without the UTF-8 code page, as Windows
// before 10 1903 runs the program: the Cyrillic names below pass only through wide functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "console/FileSnapshot.h"
#include "console/ForcedExit.h"
#include "TempFolder.h"
#include "engine/LoaderFile.h"
#include "engine/Utf8Path.h"
#include "windows/Utf16.h"

namespace vintrel {
namespace {

const std::string kOld = std::string("старый загрузчик\n\0\r\n\x1A", 24);
const std::string kNew = "новый загрузчик, длиннее прежнего\n";

bool Exists(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAsTheEngineDoes(const std::string& path) {
  std::ifstream file(PathFromUtf8(path), std::ios::binary);
  if (!file.is_open()) return "<not opened>";
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The C run time's own open for writing, by the wide name.
bool OpensForWriting(const std::string& path, const wchar_t* mode) {
  std::FILE* file = _wfopen(Widen(path).c_str(), mode);
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}

// What the tests below prove about names in Cyrillic holds only where the ANSI code page cannot
// hold them.
TEST(FileSnapshot, RunsWithoutTheUtf8CodePage) { EXPECT_NE(GetACP(), static_cast<UINT>(CP_UTF8)); }

TEST(FileSnapshot, KeepsTheBytesItWasTakenWith) {
  TempFolder folder;
  const std::string path = folder.Write("загрузчик.bin", kOld);
  const FileSnapshot snapshot(path);
  ASSERT_TRUE(snapshot.Ok()) << snapshot.Error();
  EXPECT_NE(snapshot.Path(), path);
  EXPECT_EQ(FileNameOf(snapshot.Path()), "загрузчик.bin") << snapshot.Path();

  folder.Write("загрузчик.bin", kNew);
  EXPECT_EQ(ReadAsTheEngineDoes(snapshot.Path()), kOld);
  // As the engine opens a loader, twice at once (a second load while the first runs).
  LoaderFile first(snapshot.Path());
  LoaderFile second(snapshot.Path());
  // The file gone altogether, the copy is still there.
  ASSERT_TRUE(DeleteFileW(Widen(path).c_str()));
  EXPECT_EQ(ReadAsTheEngineDoes(snapshot.Path()), kOld);
}

// %TEMP% in a folder whose name no ANSI code page holds (a Windows account named in Cyrillic), a
// loader with a long name of that kind: the copy goes there under the loader's own name, and the
// engine reads it. The whole path of the copy stays below MAX_PATH.
TEST(FileSnapshot, TempFolderAndLoaderNamedInAnyScript) {
  TempFolder folder;
  std::string name;
  for (int i = 0; i < 8; ++i) name += "modem Ω ü bench ";
  name += "стенд E3372h загрузчик.bin";
  const std::string temp = folder.Path("Временные Иван Ω 中");
  ASSERT_TRUE(CreateDirectoryW(Widen(temp).c_str(), nullptr));
  const std::string path = folder.Write(name, kOld);

  struct TmpFor {  // TMP, which GetTempPathW reads first, for the scope
    wchar_t Was[MAX_PATH + 1] = {};
    bool Had;
    explicit TmpFor(const std::string& folder) : Had(GetEnvironmentVariableW(L"TMP", Was, MAX_PATH + 1) > 0) {
      SetEnvironmentVariableW(L"TMP", Widen(folder).c_str());
    }
    ~TmpFor() { SetEnvironmentVariableW(L"TMP", Had ? Was : nullptr); }
    TmpFor(const TmpFor&) = delete;
    TmpFor& operator=(const TmpFor&) = delete;
  };
  std::unique_ptr<FileSnapshot> snapshot;
  {
    const TmpFor tmp(temp);
    snapshot = std::make_unique<FileSnapshot>(path);
  }
  ASSERT_TRUE(snapshot->Ok()) << snapshot->Error();
  EXPECT_EQ(Utf8FromPath(PathFromUtf8(snapshot->Path()).parent_path().parent_path()), temp) << snapshot->Path();
  EXPECT_EQ(FileNameOf(snapshot->Path()), name);
  EXPECT_EQ(ReadAsTheEngineDoes(snapshot->Path()), kOld);
  LoaderFile engine(snapshot->Path());
  std::array<std::uint8_t, 6> first{};
  engine.ReadExact(first);
  EXPECT_EQ(std::string(first.begin(), first.end()), kOld.substr(0, 6));
}

TEST(FileSnapshot, NobodyCanWriteOverRenameOrDeleteTheCopy) {
  TempFolder folder;
  const FileSnapshot snapshot(folder.Write("загрузчик.bin", kOld));
  ASSERT_TRUE(snapshot.Ok()) << snapshot.Error();
  const std::wstring copy = Widen(snapshot.Path());

  const HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  ASSERT_TRUE(OpensForWriting(folder.Path("рядом.bin"), L"wb")) << "the open itself works in that folder";
  EXPECT_FALSE(OpensForWriting(snapshot.Path(), L"wb")) << "opened for writing";
  EXPECT_FALSE(OpensForWriting(snapshot.Path(), L"ab")) << "opened for appending";
  EXPECT_FALSE(DeleteFileW(copy.c_str())) << "deleted";
  EXPECT_FALSE(MoveFileExW(copy.c_str(), (copy + L".old").c_str(), 0)) << "renamed";
  EXPECT_FALSE(MoveFileExW(Widen(folder.Write("чужой.bin", kNew)).c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING))
      << "replaced";
  EXPECT_EQ(ReadAsTheEngineDoes(snapshot.Path()), kOld);
}

TEST(FileSnapshot, LeavesNothingBehind) {
  TempFolder folder;
  std::string copy;
  {
    const FileSnapshot snapshot(folder.Write("загрузчик.bin", kOld));
    ASSERT_TRUE(snapshot.Ok()) << snapshot.Error();
    copy = snapshot.Path();
    ASSERT_TRUE(Exists(copy));
  }
  EXPECT_FALSE(Exists(copy));
  EXPECT_FALSE(Exists(Narrow(std::filesystem::path(Widen(copy)).parent_path().wstring()))) << "its folder stayed";
}

// A forced end (a second Ctrl+C) removes the copy and its folder too. The engine's own handle
// on the copy allows no deletion: the removal waits for the stopped load to let it go, as the
// first Ctrl+C has it do; the copy's own end afterwards finds nothing left.
class ForcedEndTest : public ::testing::TestWithParam<DWORD> {};

TEST_P(ForcedEndTest, RemovesTheCopyOnceTheLoadLetsItGo) {
  TempFolder folder;
  auto snapshot = std::make_unique<FileSnapshot>(folder.Write("загрузчик.bin", kOld));
  ASSERT_TRUE(snapshot->Ok()) << snapshot->Error();
  const std::string copy = snapshot->Path();
  const std::string copyFolder = Narrow(std::filesystem::path(Widen(copy)).parent_path().wstring());
  auto reading = std::make_unique<LoaderFile>(copy);
  std::thread stopping([&reading, heldMs = GetParam()] {
    Sleep(heldMs);
    reading.reset();
  });
  RunForcedExitRemovals();
  stopping.join();
  EXPECT_FALSE(Exists(copy));
  EXPECT_FALSE(Exists(copyFolder)) << "its folder stayed";
  snapshot.reset();
}

INSTANTIATE_TEST_SUITE_P(Loads, ForcedEndTest, ::testing::Values(DWORD{0}, DWORD{150}),
                         [](const auto& info) { return info.param == 0 ? "LetGoAtOnce" : "LetGoAfterAMoment"; });

TEST(FileSnapshot, CopiesOfOneFileAtOnceEachHaveTheirOwnPlace) {
  TempFolder folder;
  const std::string path = folder.Write("загрузчик.bin", kOld);
  const FileSnapshot first(path);
  const FileSnapshot second(path);
  ASSERT_TRUE(first.Ok() && second.Ok()) << first.Error() << second.Error();
  EXPECT_NE(first.Path(), second.Path());
  EXPECT_TRUE(first.SameBytes(second));
}

TEST(FileSnapshot, SameBytesComparesTheCopies) {
  struct Case {
    const char* Name;
    std::string A, B;
    bool Same;
  };
  std::string big(300 * 1024, 'x');  // more than one piece of the comparison
  std::string bigChangedLate = big;
  bigChangedLate[280 * 1024] = 'y';
  const Case cases[] = {
      {"same bytes", kOld, kOld, true},
      {"both empty", "", "", true},
      {"one empty", kOld, "", false},
      {"one byte other", "abcd", "abce", false},
      {"one a prefix of the other", kOld, kOld + "x", false},
      {"big and the same", big, big, true},
      {"big, one byte other far in", big, bigChangedLate, false},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const FileSnapshot a(folder.Write("a.bin", c.A));
    const FileSnapshot b(folder.Write("b.bin", c.B));
    ASSERT_TRUE(a.Ok() && b.Ok()) << a.Error() << b.Error();
    EXPECT_EQ(a.SameBytes(b), c.Same);
    EXPECT_EQ(b.SameBytes(a), c.Same);
    EXPECT_EQ(ReadAsTheEngineDoes(a.Path()), c.A);
  }
}

TEST(FileSnapshot, WhatIsNoRegularFileIsRefused) {
  TempFolder folder;
  ASSERT_TRUE(CreateDirectoryW(Widen(folder.Path("папка.bin")).c_str(), nullptr));
  struct Case {
    const char* Name;
    std::string Path;
    std::string Words;  // what the error must say
  };
  const Case cases[] = {
      {"a missing file", folder.Path("нет такого.bin"), "нет такого.bin"},
      {"a folder", folder.Path("папка.bin"), "not a regular file"},
      {"a device", "NUL", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const FileSnapshot snapshot(c.Path);
    EXPECT_FALSE(snapshot.Ok());
    EXPECT_TRUE(snapshot.Path().empty());
    EXPECT_NE(snapshot.Error().find(c.Words), std::string::npos) << snapshot.Error();
    const FileSnapshot good(folder.Write("хороший.bin", kOld));
    EXPECT_FALSE(snapshot.SameBytes(good));
    EXPECT_FALSE(good.SameBytes(snapshot));
  }
}

}  // namespace
}  // namespace vintrel
