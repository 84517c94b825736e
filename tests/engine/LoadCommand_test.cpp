#include "engine/LoadCommand.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/HexDump.h"
#include "engine/IoError.h"
#include "engine/LoadEvents.h"
#include "support/FakeClock.h"
#include "engine/LoadRequest.h"
#include "support/RecordingObserver.h"
#include "support/FakeSerialPort.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using test::BlockRecord;
using test::FakeClock;
using test::FakeSerialPort;
using test::MakeImage;
using test::RecordingObserver;
using test::TempFile;
using test::TestImage;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// A modem that answers every packet at once: AA, or 55 for the packet numbered `reject` in
// write order (0-based), or a dead line from packet `fail` on, or a device that takes packet
// `leaves` whole and goes from the bus before its answer can be read, or one that stops reading
// at packet `stalls`: the driver takes it, the device never does, and it stays on the bus.
class ScriptedModem : public SerialPort {
 public:
  std::optional<std::size_t> reject;
  std::optional<std::size_t> fail;
  std::optional<std::size_t> leaves;
  bool leavesDuringDrain = false;  // the drain sees it go, not the wait for the answer
  std::optional<std::size_t> stalls;
  std::vector<Bytes> packets;
  int opens = 0;
  int closes = 0;

  PortResult Open(const std::string&) override {
    if (open_) return PortResult::Failure("busy");
    open_ = true;
    ++opens;
    return PortResult::Success();
  }
  PortResult Configure(const LineSettings&) override { return PortResult::Success(); }
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t) override {
    if (fail && packets.size() >= *fail) return LinkStatus::Failed;
    packets.emplace_back(bytes.begin(), bytes.end());
    reply_ = reject && packets.size() - 1 == *reject ? 0x55 : 0xAA;
    gone_ = leaves && packets.size() - 1 == *leaves;
    stalled_ = stalls && packets.size() - 1 == *stalls;
    if (stalled_) reply_.reset();
    return LinkStatus::Ok;
  }
  LinkStatus Drain(std::uint32_t) override {
    return stalled_ || (gone_ && leavesDuringDrain) ? LinkStatus::Failed : LinkStatus::Ok;
  }
  ReadResult ReadAvailable(std::span<std::uint8_t> buffer) override {
    if (gone_) return {LinkStatus::Failed, 0};
    if (!reply_) return {};
    buffer[0] = *reply_;
    reply_.reset();
    return {LinkStatus::Ok, 1};
  }
  WaitResult WaitReadable(std::uint32_t) override {
    if (gone_) return WaitResult::Failed;
    return reply_ ? WaitResult::Readable : WaitResult::TimedOut;
  }
  void Close() override {
    if (open_) ++closes;
    open_ = false;
  }
  bool IsOpen() const override { return open_; }
  std::string_view DevicePathPrefix() const override { return "/dev/"; }

 private:
  bool open_ = false;
  bool gone_ = false;
  bool stalled_ = false;
  std::optional<std::uint8_t> reply_;
};

struct LoadFixture {
  explicit LoadFixture(const TestImage& image, bool logPackets = false) : file("boot.bin", image.bytes) {
    request.LoaderPath = file.Path();
    request.LogPackets = logPackets;
    request.Port = RequestedPort{"ttyUSB0", "/dev/ttyUSB0", "ttyUSB0 - Boot Modem [BOOT_3G]"};
  }
  void Run() { outcome = Run(modem, events, stop.get_token()); }
  LoadOutcome Run(SerialPort& port, LoadEvents& seen, std::stop_token token = {}) {
    observer.events = &seen;
    return LoadCommand(request, port, clock, observer, std::move(token));
  }
  // The log after the listing (which the listing tests cover).
  Lines Transfer() const {
    Lines out;
    bool after = false;
    for (const auto& line : observer.log) {
      if (line.rfind("Пытаемся открыть", 0) == 0) after = true;
      if (after) out.push_back(line);
    }
    return out;
  }

  TempFile file;
  LoadRequest request;
  RecordingObserver observer;
  ScriptedModem modem;
  FakeClock clock;
  std::stop_source stop;
  LoadEvents events;  // the defaults: nothing
  std::optional<LoadOutcome> outcome;
};

const std::string kOpening = "Пытаемся открыть устройство /dev/ttyUSB0 ...";

TEST(LoadCommand, EmptyTableOpensAndClosesThePortAndSendsNothing) {
  LoadFixture f(MakeImage({}));
  f.Run();
  EXPECT_EQ(f.Transfer(), (Lines{kOpening, "Загрузка окончена."}));
  EXPECT_EQ(f.outcome, LoadOutcome::Finished);
  EXPECT_TRUE(f.modem.packets.empty());
  EXPECT_EQ(f.modem.opens, 1);
  EXPECT_EQ(f.modem.closes, 1);
}

TEST(LoadCommand, NoPortListedEndsAfterTheListing) {
  LoadFixture f(MakeImage({{1, 100, 0x10000, 0}}));
  f.request.Port.reset();
  f.Run();
  EXPECT_EQ(f.observer.log.back(), "");
  EXPECT_EQ(f.outcome, LoadOutcome::NoPorts);
  EXPECT_EQ(f.modem.opens, 0);
}

TEST(LoadCommand, BlockIsSentAsHeaderDataAndEndPackets) {
  const TestImage image = MakeImage({{1, 1025, 0x30000, 0}});
  LoadFixture f(image, /*logPackets=*/true);
  f.Run();
  EXPECT_EQ(f.Transfer(),
            (Lines{kOpening, "Загрузка блока 0, адрес=   30000, размер=1025", "Адрес:    30000, пакет# 1  размер: 1024",
                   "Адрес:    30400, пакет# 2  размер: 1", "Всего пакетов в блоке [0]: 2", "Загрузка окончена."}));
  ASSERT_EQ(f.modem.packets.size(), 4u);
  const Bytes& header = f.modem.packets[0];
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 12),
            (Bytes{0xFE, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x04, 0x01, 0x00, 0x03, 0x00, 0x00}));
  ASSERT_EQ(f.modem.packets[1].size(), 1029u);
  EXPECT_EQ((Bytes{f.modem.packets[1][0], f.modem.packets[1][1], f.modem.packets[1][2]}), (Bytes{0xDA, 0x01, 0xFE}));
  EXPECT_EQ(Bytes(f.modem.packets[1].begin() + 3, f.modem.packets[1].end() - 2),
            Bytes(image.data[0].begin(), image.data[0].begin() + 1024));
  ASSERT_EQ(f.modem.packets[2].size(), 6u);
  EXPECT_EQ(f.modem.packets[2][3], image.data[0][1024]);
  EXPECT_EQ(Bytes(f.modem.packets[3].begin(), f.modem.packets[3].begin() + 3), (Bytes{0xED, 0x03, 0xFC}));
  EXPECT_EQ(f.observer.progressMax, 1);
  EXPECT_EQ(f.observer.progressPosition, 1);
  EXPECT_EQ(f.modem.closes, 1);
}

TEST(LoadCommand, EmptyBlockSendsHeaderAndEndOnly) {
  LoadFixture f(MakeImage({{1, 0, 0x10000, 0}}), true);
  f.Run();
  EXPECT_EQ(f.Transfer(), (Lines{kOpening, "Загрузка блока 0, адрес=   10000, размер=0", "Всего пакетов в блоке [0]: 0",
                                 "Загрузка окончена."}));
  ASSERT_EQ(f.modem.packets.size(), 2u);
  EXPECT_EQ(f.modem.packets[1], (Bytes{0xED, 0x01, 0xFE, 0xDF, 0x80}));
  EXPECT_EQ(f.observer.progressMax, 0);
}

TEST(LoadCommand, PacketNumberWrapsOnTheWireButNotInTheLog) {
  LoadFixture f(MakeImage({{2, 307200, 0x10000, 0}}), true);
  f.Run();
  ASSERT_EQ(f.modem.packets.size(), 302u);
  EXPECT_EQ(f.modem.packets[256][1], 0x00);
  EXPECT_EQ(f.modem.packets[256][2], 0xFF);
  EXPECT_EQ(f.modem.packets[301], (Bytes{0xED, 0x2D, 0xD2, f.modem.packets[301][3], f.modem.packets[301][4]}));
  const auto& log = f.observer.log;
  EXPECT_NE(std::find(log.begin(), log.end(), "Адрес:    4FC00, пакет# 256  размер: 1024"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Всего пакетов в блоке [0]: 300"), log.end());
  EXPECT_EQ(f.observer.progressPosition, 300);
}

TEST(LoadCommand, OtherBlockTypesAreLoadedWithTheirLowByte) {
  LoadFixture f(MakeImage({{0x1234, 4, 0x20000, 0}}));
  f.Run();
  ASSERT_EQ(f.modem.packets.size(), 3u);
  EXPECT_EQ(f.modem.packets[0][3], 0x34);
}

TEST(LoadCommand, SecondBlockStartsItsBarAndNumbersAfresh) {
  LoadFixture f(MakeImage({{1, 3000, 0x10000, 0}, {2, 1024, 0x20000, 0}}));
  f.Run();
  EXPECT_EQ(f.Transfer(), (Lines{kOpening, "Загрузка блока 0, адрес=   10000, размер=3000",
                                 "Всего пакетов в блоке [0]: 3", "Загрузка блока 1, адрес=   20000, размер=1024",
                                 "Всего пакетов в блоке [1]: 1", "Загрузка окончена."}));
  ASSERT_EQ(f.modem.packets.size(), 8u);
  EXPECT_EQ(f.modem.packets[5][0], 0xFE);
  EXPECT_EQ(f.modem.packets[6][1], 0x01);
  EXPECT_EQ(f.modem.packets[7][1], 0x02);
  EXPECT_EQ(f.observer.progressMax, 1);
  EXPECT_EQ(f.observer.progressPosition, 1);
}

struct RejectCase {
  const char* name;
  std::size_t packet;  // in write order
  Lines tail;          // the log after the opening line, before the dump
  std::size_t dumpedSize;
};

class LoadRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(LoadRejectTest, LogsTheDumpAndStops) {
  const auto& c = GetParam();
  LoadFixture f(MakeImage({{1, 2048, 0x10000, 0}, {1, 5000, 0x20000, 0}}));
  f.modem.reject = c.packet;
  f.Run();
  EXPECT_EQ(f.outcome, LoadOutcome::Rejected);
  ASSERT_EQ(f.modem.packets.size(), c.packet + 1) << "nothing is sent after the rejected packet";
  Lines expected{kOpening};
  expected.insert(expected.end(), c.tail.begin(), c.tail.end());
  const Lines transfer = f.Transfer();
  ASSERT_EQ(transfer.size(), expected.size() + 1);
  EXPECT_EQ(Lines(transfer.begin(), transfer.end() - 1), expected);
  const Bytes& sent = f.modem.packets.back();
  EXPECT_EQ(sent.size(), c.dumpedSize);
  // The dump shows the packet as sent, checksum included: one row per 16 bytes.
  const std::string& dump = transfer.back();
  EXPECT_EQ(dump.rfind("\r\n", 0), 0u);
  char lastCells[16];
  std::snprintf(lastCells, sizeof lastCells, "%.2X %.2X ", sent[sent.size() - 2], sent[sent.size() - 1]);
  EXPECT_NE(dump.find(lastCells), std::string::npos);
  const std::size_t rows = (sent.size() + 15) / 16;
  EXPECT_EQ(static_cast<std::size_t>(std::count(dump.begin(), dump.end(), '\n')), rows + 1);
  EXPECT_EQ(f.modem.closes, 1);
}

const std::string kBlock0 = "Загрузка блока 0, адрес=   10000, размер=2048";
const std::string kBlock1 = "Загрузка блока 1, адрес=   20000, размер=5000";

INSTANTIATE_TEST_SUITE_P(
    Positions, LoadRejectTest,
    ::testing::Values(
        RejectCase{"FirstHeader", 0, {kBlock0, "Модем отверг пакет заголовка. Образ пакета:"}, 14},
        RejectCase{"FirstData", 1, {kBlock0, "Модем отверг пакет данных. Образ пакета:"}, 1029},
        RejectCase{"FirstEnd",
                   3,
                   {kBlock0, "Всего пакетов в блоке [0]: 2", "Модем отверг пакет конца данных. Образ пакета:"},
                   5},
        RejectCase{"SecondHeader",
                   4,
                   {kBlock0, "Всего пакетов в блоке [0]: 2", kBlock1, "Модем отверг пакет заголовка. Образ пакета:"},
                   14},
        RejectCase{"SecondBlockThirdData",
                   7,
                   {kBlock0, "Всего пакетов в блоке [0]: 2", kBlock1, "Модем отверг пакет данных. Образ пакета:"},
                   1029},
        RejectCase{"SecondBlockLastData",
                   9,
                   {kBlock0, "Всего пакетов в блоке [0]: 2", kBlock1, "Модем отверг пакет данных. Образ пакета:"},
                   909},
        RejectCase{"SecondEnd",
                   10,
                   {kBlock0, "Всего пакетов в блоке [0]: 2", kBlock1, "Всего пакетов в блоке [1]: 5",
                    "Модем отверг пакет конца данных. Образ пакета:"},
                   5}),
    [](const auto& info) { return std::string(info.param.name); });

struct LinkFailureCase {
  const char* name;
  std::size_t packet;
  const char* line;
};

class LoadLinkFailureTest : public ::testing::TestWithParam<LinkFailureCase> {};

TEST_P(LoadLinkFailureTest, EndsWithoutSuccessAndClosesThePort) {
  const auto& c = GetParam();
  LoadFixture f(MakeImage({{1, 2048, 0x10000, 0}}));
  f.modem.fail = c.packet;
  f.Run();
  EXPECT_EQ(f.outcome, LoadOutcome::LinkLost);
  EXPECT_EQ(f.modem.packets.size(), c.packet);
  EXPECT_EQ(f.observer.log.back(), c.line);
  for (const auto& line : f.observer.log) EXPECT_NE(line, "Загрузка окончена.");
  EXPECT_EQ(f.modem.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, LoadLinkFailureTest,
    ::testing::Values(
        LinkFailureCase{"Header", 0,
                        "Связь с модемом потеряна при отправке пакета заголовка: порт закрыт или не принимает данные. "
                        "Загрузка прервана."},
        LinkFailureCase{"Data", 2,
                        "Связь с модемом потеряна при отправке пакета данных: порт закрыт или не принимает данные. "
                        "Загрузка прервана."},
        LinkFailureCase{"End", 3,
                        "Связь с модемом потеряна при отправке пакета конца данных: порт закрыт или не принимает "
                        "данные. Загрузка прервана."}),
    [](const auto& info) { return std::string(info.param.name); });

struct LeavesCase {
  const char* name;
  std::size_t packet;  // taken whole, then the device goes
  bool duringDrain;
  LoadOutcome outcome;
};

class LoadDeviceLeavesTest : public ::testing::TestWithParam<LeavesCase> {};

// The boot ROM leaves the bus once it has the last packet (it starts the loader), and the
// hang-up may discard its answer: that is the end of a good load. Anywhere else it is not.
TEST_P(LoadDeviceLeavesTest, OnlyAfterTheLastPacketIsItAFinishedLoad) {
  const auto& c = GetParam();
  // Two blocks: header, 2 data, end; header, 1 data, end.
  LoadFixture f(MakeImage({{1, 2048, 0x10000, 0}, {2, 100, 0x20000, 0}}));
  f.modem.leaves = c.packet;
  f.modem.leavesDuringDrain = c.duringDrain;
  f.Run();
  EXPECT_EQ(f.outcome, c.outcome);
  EXPECT_EQ(f.modem.packets.size(), c.packet + 1);
  const bool finished =
      std::find(f.observer.log.begin(), f.observer.log.end(), "Загрузка окончена.") != f.observer.log.end();
  EXPECT_EQ(finished, c.outcome == LoadOutcome::Finished);
  EXPECT_EQ(f.modem.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, LoadDeviceLeavesTest,
                         ::testing::Values(LeavesCase{"AfterTheLastEndPacket", 6, false, LoadOutcome::Finished},
                                           LeavesCase{"DuringTheLastEndPacketsDrain", 6, true, LoadOutcome::Finished},
                                           LeavesCase{"AfterTheFirstBlocksEndPacket", 3, false, LoadOutcome::LinkLost},
                                           LeavesCase{"AfterADataPacket", 1, false, LoadOutcome::LinkLost},
                                           LeavesCase{"DuringADataPacketsDrain", 1, true, LoadOutcome::LinkLost},
                                           LeavesCase{"AfterTheLastDataPacket", 5, false, LoadOutcome::LinkLost}),
                         [](const auto& info) { return std::string(info.param.name); });

// A modem that stops reading at the very last packet has not finished: the packet sits in the
// driver, and a device still on the bus did not leave to start the loader.
TEST(LoadCommand, AStallAtTheLastPacketIsALostLinkNotAFinishedLoad) {
  LoadFixture f(MakeImage({{1, 2048, 0x10000, 0}, {2, 100, 0x20000, 0}}));
  f.modem.stalls = 6;
  f.Run();
  EXPECT_EQ(f.outcome, LoadOutcome::LinkLost);
  for (const auto& line : f.observer.log) EXPECT_NE(line, "Загрузка окончена.");
  EXPECT_EQ(f.modem.closes, 1);
}

TEST(LoadCommand, FileEndingInsideABlockThrowsAfterClosingThePort) {
  // The second data packet's bytes are missing.
  const TestImage full = MakeImage({{1, 2048, 0x10000, 0}});
  LoadFixture f(MakeImage({{1, 2048, 0x10000, 0}}, full.bytes.size() - 10));
  EXPECT_THROW(f.Run(), IoError);
  EXPECT_EQ(f.modem.packets.size(), 2u) << "header and the first data packet went out";
  EXPECT_EQ(f.modem.closes, 1);
  for (const auto& line : f.observer.log) EXPECT_NE(line, "Загрузка окончена.");
  // The port is free again: the next click opens it.
  EXPECT_THROW(f.Run(), IoError);
  EXPECT_EQ(f.modem.opens, 2);
}

TEST(LoadCommand, SizesAboveTwoGigabytesAreLoggedUnsigned) {
  // The data are not in the file: the block line comes, then the read fails.
  LoadFixture f(MakeImage({{1, 0, 0x80000000, 0}}));
  Bytes bytes = test::LoaderHeader({{1, 0x80000000, 0x80000000, 60}});
  bytes.resize(bytes.size() + 16 + 100, 0);
  TempFile big("big.bin", bytes);
  f.request.LoaderPath = big.Path();
  EXPECT_THROW(f.Run(), IoError);
  EXPECT_EQ(f.Transfer().at(1), "Загрузка блока 0, адрес=80000000, размер=2147483648");
  EXPECT_EQ(f.modem.closes, 1);
}

TEST(LoadCommand, SilentModemAcceptsEveryPacketAfterTheWait) {
  LoadFixture f(MakeImage({{1, 1024, 0x10000, 0}}));
  FakeSerialPort silent(&f.clock);
  f.Run(silent, f.events);
  EXPECT_EQ(f.observer.log.back(), "Загрузка окончена.");
  EXPECT_EQ(silent.writes.size(), 3u);
  EXPECT_GE(f.clock.Now(), 3000u);
  EXPECT_EQ(silent.closeCalls, 1);
}

TEST(LoadCommand, RefusedLoaderOrPortSaySoInTheOutcome) {
  {
    LoadFixture f(MakeImage({}));
    f.request.LoaderPath.clear();
    f.Run();
    EXPECT_EQ(f.outcome, LoadOutcome::NotALoader);
  }
  {
    LoadFixture f(MakeImage({}));
    TempFile other("other.bin", test::LoaderHeader({}, 0x00010000));
    f.request.LoaderPath = other.Path();
    f.Run();
    EXPECT_EQ(f.outcome, LoadOutcome::NotALoader);
    EXPECT_EQ(f.modem.opens, 0);
  }
  {
    LoadFixture f(MakeImage({{1, 100, 0x10000, 0}}));
    ASSERT_TRUE(f.modem.Open("/dev/ttyUSB0").Ok);  // held by someone else
    f.Run();
    EXPECT_EQ(f.outcome, LoadOutcome::PortFailed);
    EXPECT_EQ(f.observer.messages.size(), 1u);
  }
}

// Records the events as text, and asks to stop at a chosen point.
class RecordingEvents : public LoadEvents {
 public:
  std::vector<std::string> seen;
  std::function<void(const PacketRef&)> onSending;
  std::function<void(const PacketRef&)> onDone;

  void TransferStarting(const BlockTable& table) override { seen.push_back("start " + std::to_string(table.Count)); }
  void BlockStarting(int index, const LoaderBlock& block, const BlockProgress&) override {
    seen.push_back("block " + std::to_string(index) + " " + std::to_string(block.Size));
  }
  void PacketSending(const PacketRef& ref) override {
    seen.push_back("send " + Name(ref));
    if (onSending) onSending(ref);
  }
  void PacketDone(const PacketRef& ref, PacketOutcome outcome, std::span<const std::uint8_t> packet) override {
    static const char* const kOutcomes[] = {"accepted",        "accepted by silence", "rejected",
                                            "link failed",     "gone after sending",  "stopped",
                                            "earlier rejected"};
    seen.push_back("done " + Name(ref) + " " + kOutcomes[static_cast<int>(outcome)] + " " +
                   std::to_string(packet.size()));
    if (onDone) onDone(ref);
  }
  void AnsweredLate(const PacketRef& ref, PacketOutcome answer, std::uint32_t afterMs,
                    std::span<const std::uint8_t> packet) override {
    seen.push_back("late " + Name(ref) + (answer == PacketOutcome::Accepted ? " ack " : " reject ") +
                   std::to_string(afterMs) + " " + std::to_string(packet.size()));
  }

 private:
  static std::string Name(const PacketRef& ref) {
    static const char* const kKinds[] = {"header", "data", "end"};
    return std::to_string(ref.Block) + ":" + kKinds[static_cast<int>(ref.Kind)] + "#" + std::to_string(ref.Number) +
           "/" + std::to_string(ref.DataBytes);
  }
};

TEST(LoadCommand, EventsFollowEveryPacketInWireOrder) {
  LoadFixture f(MakeImage({{1, 1500, 0x10000, 0}, {2, 0, 0x20000, 0}}));
  RecordingEvents events;
  f.outcome = f.Run(f.modem, events);
  EXPECT_EQ(f.outcome, LoadOutcome::Finished);
  EXPECT_EQ(events.seen, (Lines{"start 2", "block 0 1500", "send 0:header#0/0", "done 0:header#0/0 accepted 14",
                                "send 0:data#1/1024", "done 0:data#1/1024 accepted 1029", "send 0:data#2/476",
                                "done 0:data#2/476 accepted 481", "send 0:end#3/0", "done 0:end#3/0 accepted 5",
                                "block 1 0", "send 1:header#0/0", "done 1:header#0/0 accepted 14", "send 1:end#1/0",
                                "done 1:end#1/0 accepted 5"}));
  EXPECT_EQ(f.modem.packets.size(), 6u);
}

// A modem that answers each packet with AA 5 ms after its write, unless the script gives other
// bytes and moments for a packet (by write order, from 0); answers come in order, as the boot
// ROM's do, so one that is late holds back the next packet's.
class LateModem : public FakeSerialPort {
 public:
  struct Reply {
    std::uint32_t afterMs;
    Bytes bytes;
  };
  LateModem(FakeClock* clock, std::map<std::size_t, std::vector<Reply>> script)
      : FakeSerialPort(clock), script_(std::move(script)) {}
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    const auto it = script_.find(writes.size());
    if (it == script_.end()) {
      ArriveAfterWrite(5, {0xAA});
    } else {
      for (const auto& r : it->second) ArriveAfterWrite(r.afterMs, r.bytes);
    }
    return FakeSerialPort::Write(bytes, timeoutMs);
  }

 private:
  std::map<std::size_t, std::vector<Reply>> script_;
};

struct LateAnswerCase {
  const char* name;
  std::map<std::size_t, std::vector<LateModem::Reply>> script;
  LoadOutcome outcome;
  std::size_t writes;
  Lines tail;                           // the last lines of the log, a dump as "dump of write k"
  std::vector<std::string> lateEvents;  // the "late" events, in order
};

class LateAnswerTest : public ::testing::TestWithParam<LateAnswerCase> {};

// One block of 3000 bytes: header (write 0), data #1 to #3 (writes 1-3), end #4 (write 4).
TEST_P(LateAnswerTest, EachAnswerBelongsToItsPacket) {
  const auto& c = GetParam();
  LoadFixture f(MakeImage({{1, 3000, 0x10000, 0}}));
  LateModem modem(&f.clock, c.script);
  RecordingEvents events;
  f.outcome = f.Run(modem, events);
  EXPECT_EQ(f.outcome, c.outcome);
  ASSERT_EQ(modem.writes.size(), c.writes);
  Lines tail = f.observer.log;
  ASSERT_GE(tail.size(), c.tail.size());
  tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(c.tail.size()));
  for (auto& line : tail) {
    for (std::size_t k = 0; k < modem.writes.size(); ++k) {
      if (line == HexDump(modem.writes[k])) line = "dump of write " + std::to_string(k);
    }
  }
  EXPECT_EQ(tail, c.tail);
  std::vector<std::string> late;
  for (const auto& e : events.seen) {
    if (e.rfind("late ", 0) == 0) late.push_back(e);
  }
  EXPECT_EQ(late, c.lateEvents);
  EXPECT_EQ(modem.closeCalls, 1);
}

const std::string kRejectedData = "Модем отверг пакет данных. Образ пакета:";
const std::string kRejectedEnd = "Модем отверг пакет конца данных. Образ пакета:";
const std::string kTotal = "Всего пакетов в блоке [0]: 3";
const std::string kFinished = "Загрузка окончена.";
const std::string kOrData3 =
    "Отказ мог относиться и к пакету данных 3 блока 0, который тоже ждал ответа. Образ пакета:";

INSTANTIATE_TEST_SUITE_P(
    Loads, LateAnswerTest,
    ::testing::Values(
        // A late AA for data #1 and the rejection of data #2 arrive in one read.
        LateAnswerCase{"LateAckThenDataRejectTogether",
                       {{1, {{1150, {0xAA, 0x55}}}}, {2, {}}},
                       LoadOutcome::Rejected,
                       3,
                       {kRejectedData, "dump of write 2"},
                       {"late 0:data#1/1024 ack 1150 1029"}},
        LateAnswerCase{"LateAckThenEndRejectTogether",
                       {{3, {{1150, {0xAA, 0x55}}}}, {4, {}}},
                       LoadOutcome::Rejected,
                       5,
                       {kTotal, kRejectedEnd, "dump of write 4"},
                       {"late 0:data#3/952 ack 1150 957"}},
        // The late rejection of data #2 comes while data #3 is awaited: data #2 is the one shown,
        // and data #3 beside it, since a modem that has shown no answer time yet could have
        // been answering data #3 200 ms after it.
        LateAnswerCase{"LateRejectOfTheOwedPacket",
                       {{2, {{1200, {0x55}}}}, {3, {{300, {0xAA}}}}},
                       LoadOutcome::Rejected,
                       4,
                       {kRejectedData, "dump of write 2", kOrData3, "dump of write 3"},
                       {"late 0:data#2/1024 reject 1200 1029"}},
        LateAnswerCase{"LastPacketAcknowledgedInTheFinalWait",
                       {{4, {{1300, {0xAA}}}}},
                       LoadOutcome::Finished,
                       5,
                       {kTotal, kFinished},
                       {"late 0:end#4/0 ack 1300 5"}},
        LateAnswerCase{"LastPacketRejectedInTheFinalWait",
                       {{4, {{1300, {0x55}}}}},
                       LoadOutcome::Rejected,
                       5,
                       {kTotal, kRejectedEnd, "dump of write 4"},
                       {"late 0:end#4/0 reject 1300 5"}},
        LateAnswerCase{"LastPacketNeverAnswered", {{4, {}}}, LoadOutcome::Finished, 5, {kTotal, kFinished}, {}},
        // Silent for two packets, then answers in order: every answer is the oldest owed one's,
        // and the rejection of data #2 is found one packet later than the modem sent it.
        LateAnswerCase{"TwoOwedAnsweredInOrder",
                       {{1, {}}, {2, {}}, {3, {{10, {0xAA}}, {20, {0x55}}}}},
                       LoadOutcome::Rejected,
                       4,
                       {kRejectedData, "dump of write 2", kOrData3, "dump of write 3"},
                       {"late 0:data#1/1024 ack 2010 1029", "late 0:data#2/1024 reject 1020 1029"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A modem that answers, then stops answering, under either silence policy. One block of 12000
// bytes: header (write 0), data #1 to #12 (writes 1-12), end #13 (write 13).
struct SilenceCase {
  const char* name;
  std::map<std::size_t, std::vector<LateModem::Reply>> script;
  SilencePolicy policy;
  LoadOutcome outcome;
  std::size_t writes;
  std::string silentFrom;  // "" when the load did not end for silence
  std::string stoppedAt;   // the event of the packet after the run, which is never written
  std::string lastLine;
};

class SilenceTest : public ::testing::TestWithParam<SilenceCase> {};

// Records where the load was stopped for silence.
class SilenceEvents : public RecordingEvents {
 public:
  std::optional<LoadStop> stop;
  void Stopped(const LoadStop& s) override { stop = s; }
};

TEST_P(SilenceTest, EndsTheLoadOnlyWhenTheRequestSaysSo) {
  const auto& c = GetParam();
  LoadFixture f(MakeImage({{1, 12000, 0x10000, 0}}), /*logPackets=*/true);
  f.request.Silence = c.policy;
  LateModem modem(&f.clock, c.script);
  SilenceEvents events;
  f.outcome = f.Run(modem, events);
  EXPECT_EQ(f.outcome, c.outcome);
  EXPECT_EQ(modem.writes.size(), c.writes);
  EXPECT_EQ(f.observer.log.back(), c.lastLine);
  if (c.silentFrom.empty()) {
    EXPECT_TRUE(!events.stop || events.stop->Why != LoadStop::Reason::WentSilent);
  } else {
    ASSERT_TRUE(events.stop.has_value());
    EXPECT_EQ(events.stop->Why, LoadStop::Reason::WentSilent);
    EXPECT_EQ("data#" + std::to_string(events.stop->Packet.Number), c.silentFrom);
    // The run goes on while the third packet's late limit runs out: five quiet packets.
    EXPECT_EQ(events.stop->SilentRun, 5);
    EXPECT_EQ(events.seen.back(), c.stoppedAt);
  }
  EXPECT_EQ(modem.closeCalls, 1);
}

// Packets the modem leaves unanswered, by write order from 0; it answers the others at once.
std::map<std::size_t, std::vector<LateModem::Reply>> Unanswered(std::initializer_list<std::size_t> writes) {
  std::map<std::size_t, std::vector<LateModem::Reply>> script;
  for (const auto w : writes) script[w] = {};
  return script;
}

std::map<std::size_t, std::vector<LateModem::Reply>> LateAnswerForData1() {
  auto script = Unanswered({1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  script[3] = {{10, {0xAA}}};
  return script;
}

INSTANTIATE_TEST_SUITE_P(
    Policies, SilenceTest,
    ::testing::Values(
        // The log shows the next packet's line, as it did when the stop came from outside; the
        // stop itself has no line.
        // Data #2 to #4 had their windows without a byte, and the modem stayed
        // quiet until data #4's late limit, 3 s after it: data #7 is not written.
        SilenceCase{"AnsweredThenSilent", Unanswered({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), SilencePolicy::EndsLoad,
                    LoadOutcome::WentSilent, 7, "data#2", "done 0:data#7/1024 stopped 1029",
                    "Адрес:    11800, пакет# 7  размер: 1024"},
        SilenceCase{"TheWindowWaitsItOut", Unanswered({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), SilencePolicy::Accepts,
                    LoadOutcome::Finished, 14, "", "", "Загрузка окончена."},
        // Nothing ever answered: no modem, or one not in its boot mode; the end says so.
        SilenceCase{"NeverAnswered", Unanswered({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
                    SilencePolicy::EndsLoad, LoadOutcome::Finished, 14, "", "", "Загрузка окончена."},
        // The byte after write 3 shows the modem is there: slow, not silent, and
        // the run starts again at data #4.
        SilenceCase{"ALateAnswerEndsTheRun", LateAnswerForData1(), SilencePolicy::EndsLoad, LoadOutcome::WentSilent, 9,
                    "data#4", "done 0:data#9/1024 stopped 1029", "Адрес:    12000, пакет# 9  размер: 1024"},
        // Two packets unanswered here and there is no silence.
        SilenceCase{"GapsOfTwoAreNoSilence", Unanswered({1, 2, 4, 5, 7, 8, 10, 11}), SilencePolicy::EndsLoad,
                    LoadOutcome::Finished, 14, "", "", "Загрузка окончена."},
        // The boot ROM may start the loader without answering the last packet.
        SilenceCase{"TheLastPacketsMayGoUnanswered", Unanswered({11, 12, 13}), SilencePolicy::EndsLoad,
                    LoadOutcome::Finished, 14, "", "", "Загрузка окончена."}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kStoppedLine = "Загрузка остановлена по запросу пользователя.";

TEST(LoadCommand, StopBetweenPacketsSendsNothingMoreAndClosesThePort) {
  LoadFixture f(MakeImage({{1, 5000, 0x10000, 0}}));
  RecordingEvents events;
  events.onDone = [&](const PacketRef& ref) {
    if (ref.Kind == PacketKind::Data && ref.Number == 2) f.stop.request_stop();
  };
  f.outcome = f.Run(f.modem, events, f.stop.get_token());
  EXPECT_EQ(f.outcome, LoadOutcome::Stopped);
  EXPECT_EQ(f.modem.packets.size(), 3u) << "header and two data packets";
  EXPECT_EQ(f.observer.log.back(), kStoppedLine);
  EXPECT_EQ(f.modem.closes, 1);
}

TEST(LoadCommand, StopDuringASilentWaitEndsItAtOnce) {
  LoadFixture f(MakeImage({{1, 5000, 0x10000, 0}}));
  FakeSerialPort silent(&f.clock);
  RecordingEvents events;
  std::uint32_t stoppedAt = 0;
  events.onSending = [&](const PacketRef& ref) {
    if (ref.Kind == PacketKind::Data && ref.Number == 1) {
      stoppedAt = f.clock.Now();
      f.stop.request_stop();
    }
  };
  f.outcome = f.Run(silent, events, f.stop.get_token());
  EXPECT_EQ(f.outcome, LoadOutcome::Stopped);
  EXPECT_EQ(silent.writes.size(), 2u) << "the packet being sent still goes out whole";
  EXPECT_EQ(f.clock.Now(), stoppedAt) << "no reply window was waited out";
  EXPECT_EQ(events.seen.back(), "done 0:data#1/1024 stopped 1029");
  EXPECT_EQ(f.observer.log.back(), kStoppedLine);
  EXPECT_EQ(silent.closeCalls, 1);
}

TEST(LoadCommand, StopBeforeThePortOpensTouchesNothing) {
  LoadFixture f(MakeImage({{1, 100, 0x10000, 0}}));
  f.stop.request_stop();
  f.Run();
  EXPECT_EQ(f.outcome, LoadOutcome::Stopped);
  EXPECT_EQ(f.modem.opens, 0);
}

}  // namespace
}  // namespace vintrel
