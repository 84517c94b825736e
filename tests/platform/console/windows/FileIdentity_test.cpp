// Which file a name or a standard handle leads to, under Wine, and the output file that is cut
// off only once it is known not to be the one file that must not be written over.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/FileIdentity.h"
#include "StdHandleSwap.h"
#include "TempFolder.h"
#include "windows/Utf16.h"

namespace vintrel {
namespace {

// Put in files beforehand, so a file left alone can be told from one cut off or written over.
const std::string kOld = "прежнее содержимое\n";

// CreateHardLinkW returns nonzero on success; paths go through Widen for the wide-character API,
// since the names are Cyrillic.
bool HardLink(const std::string& link, const std::string& target) {
  return CreateHardLinkW(Widen(link).c_str(), Widen(target).c_str(), nullptr) != 0;
}

// Gives another spelling of the same path, so equal identities cannot come from comparing strings.
std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

TEST(IdentityOf, TwoNamesOfOneFileAreOneFileAndTwoFilesAreTwo) {
  TempFolder folder;
  const std::string file = folder.Write("загрузчик.bin", kOld);
  const std::string twin = folder.Write("другой.bin", kOld);  // same bytes, another file
  const std::string link = folder.Path("ссылка.bin");
  ASSERT_TRUE(HardLink(link, file));
  // The folder gives a ".." detour to the file and a folder whose identity is compared with
  // itself.
  CreateDirectoryW(Widen(folder.Path("папка")).c_str(), nullptr);

  struct Case {
    const char* Name;
    std::string A, B;
    bool Same;
  };
  const Case cases[] = {
      {"the same name", file, file, true},
      {"a hard link", file, link, true},
      {"forward slashes", file, Slashed(file), true},
      {"a detour through the folder", file, folder.Path("папка\\..\\загрузчик.bin"), true},
      {"a folder and itself", folder.Path("папка"), Backslashed(folder.Path("папка")), true},
      {"another file with the same bytes", file, twin, false},
      {"a file and its folder", file, folder.Path("папка"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto a = IdentityOf(c.A);
    const auto b = IdentityOf(c.B);
    ASSERT_TRUE(a.has_value()) << c.A;
    ASSERT_TRUE(b.has_value()) << c.B;
    // The twin has the same bytes, so a false here shows that identities are not built from
    // content.
    EXPECT_EQ(*a == *b, c.Same);
  }
  // A missing file and an empty name give no identity rather than an error or a match.
  EXPECT_FALSE(IdentityOf(folder.Path("нет такого.bin")).has_value());
  EXPECT_FALSE(IdentityOf("").has_value());
}

using test::StdHandleSwap;

TEST(RegularFileIdentityOf, OnlyADiskFileHasOne) {
  TempFolder folder;
  const std::string file = folder.Write("вывод.txt", "");
  // Write access with read and write sharing lets IdentityOf open the same file by name while this
  // handle stays open.
  const HANDLE disk = CreateFileW(Widen(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  const HANDLE nul =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  HANDLE pipeRead = nullptr, pipeWrite = nullptr;
  ASSERT_NE(CreatePipe(&pipeRead, &pipeWrite, nullptr, 0), 0);

  // Each StdHandleSwap is set only for its block, so every check sees exactly one handle in place
  // as stdout or stderr.
  for (const StdStream stream : {StdStream::Out, StdStream::Err}) {
    {
      const StdHandleSwap swap(stream, disk);
      const auto identity = RegularFileIdentityOf(stream);
      ASSERT_TRUE(identity.has_value());
      EXPECT_EQ(identity, IdentityOf(file));
    }
    {
      const StdHandleSwap swap(stream, pipeWrite);
      EXPECT_FALSE(RegularFileIdentityOf(stream).has_value()) << "a pipe";
    }
    {
      const StdHandleSwap swap(stream, nul);
      EXPECT_FALSE(RegularFileIdentityOf(stream).has_value()) << "NUL";
    }
    {
      // A null handle stands for a process with no standard stream at all.
      const StdHandleSwap swap(stream, nullptr);
      EXPECT_FALSE(RegularFileIdentityOf(stream).has_value()) << "no handle";
    }
  }
  for (HANDLE h : {disk, nul, pipeRead, pipeWrite}) CloseHandle(h);
}

TEST(OpenOutputFile, CutsOffOnlyAFileThatIsNotForbidden) {
  TempFolder folder;
  const std::string loader = folder.Write("загрузчик.bin", kOld);
  const std::string loaderLink = folder.Path("ссылка на загрузчик.bin");
  ASSERT_TRUE(HardLink(loaderLink, loader));
  const std::string other = folder.Write("след.txt", kOld);
  // Only the identity is forbidden, so the hard link and the slashed spelling must be refused as
  // well as the name itself.
  const auto forbidden = IdentityOf(loader);
  ASSERT_TRUE(forbidden.has_value());

  struct Case {
    const char* Name;
    std::string Path;
    std::optional<FileIdentity> Forbidden;
    bool Opened, IsForbidden;
  };
  const Case cases[] = {
      {"a new file", folder.Path("новый след.txt"), forbidden, true, false},
      {"an old file, nothing forbidden", other, std::nullopt, true, false},
      {"an old file, another forbidden", other, forbidden, true, false},
      {"the forbidden file", loader, forbidden, false, true},
      {"the forbidden file by another name", loaderLink, forbidden, false, true},
      {"the forbidden file with forward slashes", Slashed(loader), forbidden, false, true},
      {"a folder that is not there", folder.Path("нет\\след.txt"), forbidden, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const OutputFile out = OpenOutputFile(c.Path, c.Forbidden);
    EXPECT_EQ(out.File != nullptr, c.Opened);
    EXPECT_EQ(out.Forbidden, c.IsForbidden);
    // Error is empty exactly when the file was opened or refused as forbidden: a forbidden refusal
    // carries no error text.
    EXPECT_EQ(out.Error.empty(), c.Opened || c.IsForbidden) << out.Error;
    if (out.File != nullptr) {
      // Binary: "\n" stays one byte, as on Linux.
      EXPECT_EQ(std::fputs("строка 1\nстрока 2\n", out.File), 0);
      EXPECT_EQ(std::fclose(out.File), 0);
      // kOld is 36 bytes and the new text 30, so an exact match shows the old content was cut off,
      // not overwritten in place.
      EXPECT_EQ(TempFolder::Read(c.Path), "строка 1\nстрока 2\n");
    }
  }
  // Checked after every case, so no refused attempt may have cut off or written to the loader.
  EXPECT_EQ(TempFolder::Read(loader), kOld) << "the forbidden file was written over";
}

// A device has nothing to cut off and is no file that could be forbidden.
TEST(OpenOutputFile, NulIsOpenedAsIs) {
  TempFolder folder;
  // NUL with a forbidden file set must be opened and never be reported as forbidden.
  const OutputFile out = OpenOutputFile("NUL", IdentityOf(folder.Write("загрузчик.bin", kOld)));
  ASSERT_NE(out.File, nullptr) << out.Error;
  EXPECT_FALSE(out.Forbidden);
  EXPECT_EQ(std::fputs("ничего\n", out.File), 0);
  EXPECT_EQ(std::fclose(out.File), 0);
}

// While another program has the file open for writing, the trace can still be opened over it,
// as on Linux.
TEST(OpenOutputFile, AFileOpenElsewhereIsOpened) {
  TempFolder folder;
  const std::string path = folder.Write("след.txt", kOld);
  // The other handle shares read, write and delete, so OpenOutputFile's own sharing must allow a
  // writer already there.
  const HANDLE other =
      CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const OutputFile out = OpenOutputFile(path, std::nullopt);
  ASSERT_NE(out.File, nullptr) << out.Error;
  EXPECT_EQ(std::fclose(out.File), 0);
  CloseHandle(other);
  // The file was cut off on opening and nothing was written, so the old content is gone.
  EXPECT_EQ(TempFolder::Read(path), "");
}

}  // namespace
}  // namespace vintrel
