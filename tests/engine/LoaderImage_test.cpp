/*
 * Checks ReadLoaderImage against loader files written to a temporary folder. Each case writes
 * bytes with the support helpers and runs the reader through Read, which gathers every log entry
 * into a Listing, then compares those entries and the table's Count. The parameterised suites
 * cover files that give a table or are refused, and files that end part way and throw IoError
 * after keeping what was already logged. Single tests cover missing, Cyrillic, read-only and FIFO
 * paths.
 */
#include "engine/LoaderImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/IoError.h"
#include "report/LoadLog.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using test::BlockRecord;
using test::LoaderHeader;
using test::TempFile;
using Bytes = std::vector<std::uint8_t>;

// A loader path and the log its listing wrote.
struct Listing {
  std::string loaderPath;
  std::vector<std::string> log;
};

// Each entry arrives as a string_view and is copied into its own string, so the log outlives the
// reader's buffers; entries pile up across calls on one Listing.
std::optional<BlockTable> Read(Listing& listing) {
  LoadLog log([&](std::string_view entry) { listing.log.emplace_back(entry); });
  return ReadLoaderImage(listing.loaderPath, log);
}

struct ListingCase {
  const char* name;
  Bytes file;
  std::vector<std::string> log;  // expected log after the call
  int count;                     // -1: the command ends without a table
};

// The 16 zero bytes form one all-zero record after the given ones, which ends the table: with no
// records before it the count is 0.
Bytes WithTerminator(std::initializer_list<BlockRecord> records) {
  Bytes b = LoaderHeader(records);
  b.resize(b.size() + 16, 0);
  return b;
}

// Ten 16-byte records fill the table with nothing ending it, so the reader must stop after the
// tenth on its own and log ten rows and a count of 10.
Bytes TenRecordsThenJunk() {
  std::vector<BlockRecord> r(10, BlockRecord{2, 0xBEF, 0x20000, 0x200});
  Bytes b = LoaderHeader({});
  for (const auto& x : r) {
    test::PutLE32(b, x.Type);
    test::PutLE32(b, x.Size);
    test::PutLE32(b, x.Address);
    test::PutLE32(b, x.Offset);
  }
  // Only offsets 36..195 are table; an eleventh record here is never read.
  test::PutLE32(b, 1);
  return b;
}

class ListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, LogsAndCounts) {
  const auto& c = GetParam();
  TempFile file("boot.bin", c.file);
  Listing listing;
  listing.loaderPath = file.Path();
  const auto table = Read(listing);
  EXPECT_EQ(listing.log, c.log);
  if (c.count < 0) {
    EXPECT_FALSE(table.has_value());
  } else {
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->Count, c.count);
  }
}

// Type with a trailing period, then size, address and offset, each as eight upper-case hex digits;
// a type-3 record gets no row yet is counted, so three records give a count of 3.
const std::string kRow1 = "00000001. 00000A00 00010000 00000100";
const std::string kRow2 = "00000002. 00000BEF 00020000 00000200";

INSTANTIATE_TEST_SUITE_P(
    Files, ListingTest,
    ::testing::Values(
        ListingCase{"WrongSignature",
                    Bytes{0x01, 0x00, 0x02, 0x00, 0, 0},
                    {"Файл boot.bin не является загрузчиком usbloader."},
                    -1},
        ListingCase{
            "FirstRecordEnds", WithTerminator({}), {"Параметры загрузки:", "Найдено 0 блока(ов) для загрузки.", ""}, 0},
        ListingCase{"OnlyTypesOneAndTwoListed",
                    WithTerminator({{1, 0xA00, 0x10000, 0x100}, {3, 5, 6, 7}, {2, 0xBEF, 0x20000, 0x200}}),
                    {"Параметры загрузки:", kRow1, kRow2, "Найдено 3 блока(ов) для загрузки.", ""},
                    3},
        ListingCase{"TenRecordsWithoutTerminator",
                    TenRecordsThenJunk(),
                    {"Параметры загрузки:", kRow2, kRow2, kRow2, kRow2, kRow2, kRow2, kRow2, kRow2, kRow2, kRow2,
                     "Найдено 10 блока(ов) для загрузки.", ""},
                    10},
        ListingCase{
            "HugeValuesListedUnsigned",
            WithTerminator({{2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}}),
            {"Параметры загрузки:", "00000002. FFFFFFFF FFFFFFFF FFFFFFFF", "Найдено 1 блока(ов) для загрузки.", ""},
            1}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  Bytes file;
  std::vector<std::string> log;
};

class ListingFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Entries written before the failing read stay: none when the signature itself cannot be read, the
// heading once it matched.
TEST_P(ListingFailureTest, ThrowsAndKeepsEarlierEntries) {
  const auto& c = GetParam();
  TempFile file("boot.bin", c.file);
  Listing listing;
  listing.loaderPath = file.Path();
  EXPECT_THROW((void)Read(listing), IoError);
  EXPECT_EQ(listing.log, c.log);
}

Bytes CutAt(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ListingFailureTest,
    ::testing::Values(FailureCase{"Empty", {}, {}}, FailureCase{"ThreeBytes", {0x00, 0x00, 0x02}, {}},
                      FailureCase{"SignatureOnly", CutAt(LoaderHeader({}), 4), {"Параметры загрузки:"}},
                      FailureCase{"EndsInSecondRecord",
                                  CutAt(WithTerminator({{1, 0xA00, 0x10000, 0x100}}), 60),
                                  {"Параметры загрузки:", kRow1}},
                      FailureCase{"EndsBeforeTerminatorIsWhole",
                                  CutAt(WithTerminator({{1, 0xA00, 0x10000, 0x100}}), 52 + 15),
                                  {"Параметры загрузки:", kRow1}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty path, a missing one and a folder all give no table and log nothing, whereas the FIFO
// below throws.
TEST(ReadLoaderImage, EndsSilentlyWithoutAFile) {
  Listing listing;
  EXPECT_FALSE(Read(listing).has_value());
  listing.loaderPath = "/nonexistent/vintrel/boot.bin";
  EXPECT_FALSE(Read(listing).has_value());
  listing.loaderPath = std::filesystem::temp_directory_path().string();
  EXPECT_FALSE(Read(listing).has_value());
  EXPECT_TRUE(listing.log.empty());
}

// The path comes from the window as UTF-8; a name in Cyrillic is found and logged as it is.
TEST(ReadLoaderImage, PathsInCyrillic) {
  TempFile notALoader("образ.bin", LoaderHeader({}, 0x12345678));
  Listing listing;
  listing.loaderPath = notALoader.Path();
  EXPECT_FALSE(Read(listing).has_value());
  EXPECT_EQ(listing.log, std::vector<std::string>{"Файл образ.bin не является загрузчиком usbloader."});

  TempFile loader("загрузчик.bin", WithTerminator({}));
  listing.loaderPath = loader.Path();
  EXPECT_TRUE(Read(listing).has_value());
}

TEST(ReadLoaderImage, ReadOnlyFileIsReadable) {
  TempFile file("ro.bin", WithTerminator({}));
  // Mode 0444 removes write permission, so the reader only succeeds if it opens the file for
  // reading alone.
  ASSERT_EQ(::chmod(file.Path().c_str(), 0444), 0);
  Listing listing;
  listing.loaderPath = file.Path();
  EXPECT_TRUE(Read(listing).has_value());
}

// Under POSIX, opening a FIFO that has no writer blocks, so the reader must throw instead. The
// TempFile only supplies a folder for the pipe.
TEST(ReadLoaderImage, FifoIsRefusedInsteadOfBlocking) {
  TempFile file("x", {});
  const std::string fifo = file.Folder() + "/pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Listing listing;
  listing.loaderPath = fifo;
  EXPECT_THROW((void)Read(listing), IoError);
}

}  // namespace
}  // namespace vintrel
