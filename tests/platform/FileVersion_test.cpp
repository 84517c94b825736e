#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SystemServices.h"
#include "linux/FlatJson.h"

#ifndef VINTREL_APP_PATH
#error "VINTREL_APP_PATH must name the built vintrel executable"
#endif

namespace vintrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppPath = VINTREL_APP_PATH;
constexpr const char* kReleaseVersion = "1.0.1.10";
constexpr std::uint32_t kPackageNoteType = 0xcafe1a7e;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vintrel-version-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Paths of every kind.

struct PathCase {
  const char* name;
  std::function<std::string(const fs::path& dir)> make;
  const char* expected;
};

class FileVersionPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  TempDir dir_;
};

TEST_P(FileVersionPathTest, GivesVersionOrEmptyText) {
  ASSERT_FALSE(dir_.Path().empty());
  const std::string path = GetParam().make(dir_.Path());
  EXPECT_EQ(GetFileVersionText(path), GetParam().expected);
}

const PathCase kPathCases[] = {
    {"BuiltProgram", [](const fs::path&) { return std::string(kAppPath); }, kReleaseVersion},
    {"SymlinkToBuiltProgram",
     [](const fs::path& dir) {
       fs::create_symlink(kAppPath, dir / "link");
       return (dir / "link").string();
     },
     kReleaseVersion},
    {"ProgramWithoutNote", [](const fs::path&) { return std::string("/proc/self/exe"); }, ""},
    {"TextFile",
     [](const fs::path& dir) {
       const std::string text = "FDO {\"FileVersion\":\"1.0.1.10\"}\n";
       WriteAll(dir / "notes.txt", {text.begin(), text.end()});
       return (dir / "notes.txt").string();
     },
     ""},
    {"EmptyFile",
     [](const fs::path& dir) {
       WriteAll(dir / "empty", {});
       return (dir / "empty").string();
     },
     ""},
    {"MissingPath", [](const fs::path& dir) { return (dir / "missing").string(); }, ""},
    {"EmptyPath", [](const fs::path&) { return std::string(); }, ""},
    {"Directory", [](const fs::path& dir) { return dir.string(); }, ""},
    // Without a writer, opening a FIFO for reading would block forever.
    {"Fifo",
     [](const fs::path& dir) {
       const fs::path fifo = dir / "fifo";
       if (::mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
       return fifo.string();
     },
     ""},
    {"CharacterDevice", [](const fs::path&) { return std::string("/dev/null"); }, ""},
};

INSTANTIATE_TEST_SUITE_P(Paths, FileVersionPathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Damaged copies of the built program. The note is found through the file's own section
// table, independently of the reader, and not by searching its bytes: the reader's constants
// (the note type, then "FDO") may stand side by side in the program's data, as they do in an
// unoptimised build.

struct NoteLocation {
  std::size_t header = 0;   // offset of namesz
  std::size_t payload = 0;  // offset of the JSON text
  std::size_t payload_size = 0;
};

template <typename T>
std::optional<T> ReadAt(const std::vector<char>& bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

constexpr std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The package note of a little-endian 64-bit program; nothing unless there is exactly one.
std::optional<NoteLocation> LocateNote(const std::vector<char>& bytes) {
  const auto header = ReadAt<Elf64_Ehdr>(bytes, 0);
  if (!header || header->e_shentsize != sizeof(Elf64_Shdr)) return std::nullopt;
  std::vector<NoteLocation> found;
  for (std::uint64_t i = 0; i < header->e_shnum; ++i) {
    const auto section = ReadAt<Elf64_Shdr>(bytes, header->e_shoff + i * sizeof(Elf64_Shdr));
    if (!section) return std::nullopt;
    if (section->sh_type != SHT_NOTE) continue;
    const std::uint64_t align = section->sh_addralign == 8 ? 8 : 4;
    const std::uint64_t end = section->sh_offset + section->sh_size;
    for (std::uint64_t at = section->sh_offset; at + sizeof(Elf64_Nhdr) <= end;) {
      const auto note = ReadAt<Elf64_Nhdr>(bytes, at);
      if (!note) return std::nullopt;
      const std::uint64_t name = at + sizeof(Elf64_Nhdr);
      const std::uint64_t desc = name + AlignUp(note->n_namesz, align);
      if (note->n_type == kPackageNoteType && note->n_namesz == 4 && name + 4 <= bytes.size() &&
          std::memcmp(bytes.data() + name, "FDO", 4) == 0) {
        found.push_back({static_cast<std::size_t>(at), static_cast<std::size_t>(desc), note->n_descsz});
      }
      at = desc + AlignUp(note->n_descsz, align);
    }
  }
  // Exactly one: otherwise the damage below could miss the note that is read.
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

void PutWord(std::vector<char>& bytes, std::size_t offset, std::uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Replaces the first occurrence of `from` inside the payload by `to`, same length.
void ReplaceInPayload(std::vector<char>& bytes, const NoteLocation& note, const std::string& from,
                      const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(note.payload);
  const auto end = begin + static_cast<std::ptrdiff_t>(note.payload_size);
  const auto hit = std::search(begin, end, from.begin(), from.end());
  ASSERT_NE(hit, end) << from;
  std::copy(to.begin(), to.end(), hit);
}

struct CopyCase {
  const char* name;
  std::function<void(std::vector<char>& bytes, const NoteLocation& note)> damage;
  const char* expected;
};

class FileVersionCopyTest : public ::testing::TestWithParam<CopyCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    bytes_ = ReadAll(kAppPath);
    ASSERT_GT(bytes_.size(), sizeof(Elf64_Ehdr));
    if (bytes_[EI_CLASS] != ELFCLASS64 || bytes_[EI_DATA] != ELFDATA2LSB) {
      GTEST_SKIP() << "the damage offsets assume a little-endian 64-bit program";
    }
    const auto note = LocateNote(bytes_);
    ASSERT_TRUE(note) << "no single package note in " << kAppPath;
    note_ = *note;
  }

  TempDir dir_;
  std::vector<char> bytes_;
  NoteLocation note_;
};

TEST_P(FileVersionCopyTest, GivesVersionOrEmptyText) {
  GetParam().damage(bytes_, note_);
  const fs::path copy = dir_.Path() / "vintrel-copy";
  WriteAll(copy, bytes_);
  EXPECT_EQ(GetFileVersionText(copy.string()), GetParam().expected);
}

const CopyCase kCopyCases[] = {
    {"Unchanged", [](std::vector<char>&, const NoteLocation&) {}, kReleaseVersion},
    // With the section table gone, the note is still found through its segment.
    {"SectionHeadersStripped",
     [](std::vector<char>& bytes, const NoteLocation&) {
       Elf64_Ehdr header;
       std::memcpy(&header, bytes.data(), sizeof header);
       header.e_shoff = 0;
       header.e_shnum = 0;
       header.e_shstrndx = 0;
       std::memcpy(bytes.data(), &header, sizeof header);
     },
     kReleaseVersion},
    {"TruncatedToIdent", [](std::vector<char>& bytes, const NoteLocation&) { bytes.resize(EI_NIDENT); }, ""},
    {"TruncatedToElfHeader", [](std::vector<char>& bytes, const NoteLocation&) { bytes.resize(sizeof(Elf64_Ehdr)); },
     ""},
    {"TruncatedInsideNoteHeader",
     [](std::vector<char>& bytes, const NoteLocation& note) { bytes.resize(note.header + 6); }, ""},
    {"TruncatedInsidePayload",
     [](std::vector<char>& bytes, const NoteLocation& note) { bytes.resize(note.payload + note.payload_size / 2); },
     ""},
    {"TruncatedAfterNote",
     [](std::vector<char>& bytes, const NoteLocation& note) { bytes.resize(note.payload + note.payload_size + 16); },
     ""},
    {"TruncatedByOneByte", [](std::vector<char>& bytes, const NoteLocation&) { bytes.pop_back(); }, ""},
    {"OwnerChanged", [](std::vector<char>& bytes, const NoteLocation& note) { bytes[note.header + 14] = 'X'; }, ""},
    {"TypeChanged",
     [](std::vector<char>& bytes, const NoteLocation& note) { PutWord(bytes, note.header + 8, 0xcafe1a7f); }, ""},
    {"NameSizeHuge",
     [](std::vector<char>& bytes, const NoteLocation& note) { PutWord(bytes, note.header, 0xfffffff0); }, ""},
    {"PayloadSizeHuge",
     [](std::vector<char>& bytes, const NoteLocation& note) { PutWord(bytes, note.header + 4, 0xfffffff0); }, ""},
    {"PayloadSizeZero", [](std::vector<char>& bytes, const NoteLocation& note) { PutWord(bytes, note.header + 4, 0); },
     ""},
    {"JsonKeyRenamed",
     [](std::vector<char>& bytes, const NoteLocation& note) {
       ReplaceInPayload(bytes, note, "\"FileVersion\"", "\"FileVersiom\"");
     },
     ""},
    {"JsonQuoteBroken",
     [](std::vector<char>& bytes, const NoteLocation& note) {
       ReplaceInPayload(bytes, note, "1.0.1.10\",\"Internal", "1.0.1.10x,\"Internal");
     },
     ""},
    {"JsonClosingBraceCut",
     [](std::vector<char>& bytes, const NoteLocation& note) {
       ReplaceInPayload(bytes, note, "}", std::string(1, '\0'));
     },
     ""},
    {"JsonControlCharacter",
     [](std::vector<char>& bytes, const NoteLocation& note) {
       ReplaceInPayload(bytes, note, "1.0.1.10",
                        "1.0\x01"
                        "1.10");
     },
     ""},
    {"JsonBadEscape",
     [](std::vector<char>& bytes, const NoteLocation& note) { ReplaceInPayload(bytes, note, "1.0.1.10", "1\\0.1.10"); },
     ""},
    {"JsonInvalidUtf8",
     [](std::vector<char>& bytes, const NoteLocation& note) {
       ReplaceInPayload(bytes, note, "\"ProductName\":\"Vintrel\"",
                        "\"ProductName\":\"Vin\xff"
                        "rel\"");
     },
     ""},
    // Only the file version is read: damage-free changes elsewhere do not matter.
    {"OtherValueChanged",
     [](std::vector<char>& bytes, const NoteLocation& note) {
       ReplaceInPayload(bytes, note, "\"ProductName\":\"Vintrel\"", "\"ProductName\":\"Vintrex\"");
     },
     kReleaseVersion},
};

INSTANTIATE_TEST_SUITE_P(DamagedCopies, FileVersionCopyTest, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The JSON payload reader.

struct JsonCase {
  const char* name;
  std::string json;
  std::optional<std::string> expected;
};

class FlatJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(FlatJsonTest, FindsFileVersion) {
  EXPECT_EQ(FindFlatJsonString(GetParam().json, "FileVersion"), GetParam().expected);
}

const JsonCase kJsonCases[] = {
    {"Plain", R"({"FileVersion":"1.0.1.10"})", "1.0.1.10"},
    {"AmongOthers", R"({"type":"deb","FileVersion":"2.5","ProductVersion":"1.0.0.0"})", "2.5"},
    {"Whitespace", " \t{ \"a\" : \"b\" ,\r\n \"FileVersion\" : \"3\" }\n", "3"},
    {"EmptyValue", R"({"FileVersion":""})", ""},
    {"TrailingTextInValue", R"({"FileVersion":"1.0.1.10 beta"})", "1.0.1.10 beta"},
    {"SimpleEscapes", R"({"FileVersion":"a\"b\\c\/d\be\ff\ng\rh\ti"})", "a\"b\\c/d\be\ff\ng\rh\ti"},
    {"UnicodeEscape", R"({"FileVersion":"\u0031.\u0412"})", "1.\xD0\x92"},
    {"SurrogatePair", R"({"FileVersion":"\ud83D\uDE00"})", "\xF0\x9F\x98\x80"},
    {"RawUtf8", "{\"FileVersion\":\"\xD0\x92\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD1\x8F\"}",
     "\xD0\x92\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD1\x8F"},
    {"EscapedKey", R"({"File\u0056ersion":"4"})", "4"},
    {"OtherKeyTwice", R"({"a":"1","a":"2","FileVersion":"5"})", "5"},
    {"KeyTwice", R"({"FileVersion":"1","FileVersion":"2"})", std::nullopt},
    {"KeyMissing", R"({"ProductVersion":"1.0.0.0"})", std::nullopt},
    {"KeyOtherCase", R"({"fileversion":"1"})", std::nullopt},
    {"EmptyObject", "{}", std::nullopt},
    {"EmptyText", "", std::nullopt},
    {"Array", R"(["FileVersion","1"])", std::nullopt},
    {"NumberValue", R"({"FileVersion":1})", std::nullopt},
    {"NestedObject", R"({"a":{"b":"c"},"FileVersion":"1"})", std::nullopt},
    {"NullValue", R"({"FileVersion":null})", std::nullopt},
    {"TrailingComma", R"({"FileVersion":"1",})", std::nullopt},
    {"MissingComma", R"({"a":"b" "FileVersion":"1"})", std::nullopt},
    {"MissingColon", R"({"FileVersion" "1"})", std::nullopt},
    {"MissingBrace", R"({"FileVersion":"1")", std::nullopt},
    {"TextAfterObject", R"({"FileVersion":"1"} x)", std::nullopt},
    {"TwoObjects", R"({"FileVersion":"1"}{})", std::nullopt},
    {"UnterminatedString", R"({"FileVersion":"1)", std::nullopt},
    {"BackslashAtEnd", "{\"FileVersion\":\"1\\", std::nullopt},
    {"UnknownEscape", R"({"FileVersion":"\q"})", std::nullopt},
    {"ShortUnicodeEscape", R"({"FileVersion":"\u12"})", std::nullopt},
    {"BadHexDigit", R"({"FileVersion":"\u12G4"})", std::nullopt},
    {"NulEscape", R"({"FileVersion":"1\u0000"})", std::nullopt},
    {"LoneHighSurrogate", R"({"FileVersion":"\ud83d"})", std::nullopt},
    {"HighSurrogateThenLetter", R"({"FileVersion":"\ud83dx"})", std::nullopt},
    {"LoneLowSurrogate", R"({"FileVersion":"\ude00"})", std::nullopt},
    {"RawControlCharacter", "{\"FileVersion\":\"1\n\"}", std::nullopt},
    {"InvalidByte", "{\"FileVersion\":\"1\xFF\"}", std::nullopt},
    {"OverlongUtf8", "{\"FileVersion\":\"\xC0\xAF\"}", std::nullopt},
    {"Utf8Surrogate", "{\"FileVersion\":\"\xED\xA0\x80\"}", std::nullopt},
    {"TruncatedUtf8", "{\"FileVersion\":\"\xD0\"}", std::nullopt},
    {"InvalidUtf8InOtherValue", "{\"a\":\"\xFF\",\"FileVersion\":\"1\"}", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Payloads, FlatJsonTest, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel
