/*
 * Checks the BootRomSimulator that tests talk to over a pseudo-terminal. SimulatorFixture starts
 * the simulator on a new pty, opens the other end non-blocking, sends hand-written packets and
 * gathers the bytes that come back. The simulator's Report then shows the packets it recorded, the
 * blocks it assembled and the protocol errors it counted. SimScript attaches an action to a
 * packet, by index or by block and number, which changes how the simulator answers it. Separate
 * tests cover hanging up, a full line, serving an outside descriptor and the CRC routine.
 */
#include "support/BootRomSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace vintrel {
namespace {

using namespace std::chrono_literals;
using test::BootRomSimulator;
using test::PacketRef;
using test::SimAction;
using test::SimScript;
using Bytes = std::vector<std::uint8_t>;

// Packets written out by hand from the protocol's tables; the checksums were worked out apart
// from any code in this project.
const Bytes kHeaderAbc = {0xFE, 0x00, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x03, 0x30, 0x00, 0x00, 0x00, 0x57, 0xDF};
const Bytes kDataAbc = {0xDA, 0x01, 0xFE, 0x61, 0x62, 0x63, 0x28, 0x26};
const Bytes kEndAfterOne = {0xED, 0x02, 0xFD, 0xBA, 0xB0};
const Bytes kHeaderEmpty = {0xFE, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x8F, 0x90};
const Bytes kEndAfterNone = {0xED, 0x01, 0xFE, 0xDF, 0x80};
const Bytes kDataNumberTwo = {0xDA, 0x02, 0xFD, 0x61, 0x62, 0x63, 0x5D, 0x28};
// Differs from kHeaderAbc only in its last byte.
const Bytes kHeaderBadCrc = {0xFE, 0x00, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x03, 0x30, 0x00, 0x00, 0x00, 0x57, 0xDE};

struct BlockSeen {
  std::uint8_t type;
  std::uint32_t size, address;
  std::string data;
  // Counts the data packets taken into the block; ended is true once an end packet for it was
  // accepted.
  int dataPackets;
  bool ended;
};

struct SimCase {
  const char* name;
  SimScript script;
  std::vector<Bytes> packets;
  // Every byte expected back, in order, for all packets together.
  Bytes replies;
  std::vector<BlockSeen> blocks;
  // Scripted rejections are not counted here; only packets the simulator finds wrong are.
  std::size_t protocolErrors;
};

// A line to the simulator as the program would hold it, raw already.
class SimulatorFixture {
 public:
  explicit SimulatorFixture(SimScript script) : sim(std::move(script)) {
    // O_NONBLOCK lets Replies and the full-line test control every wait through poll; O_NOCTTY
    // keeps the pty from becoming a controlling terminal. A failed open leaves fd at -1, which
    // each test asserts against.
    fd = ::open(sim.StartOnNewPty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~SimulatorFixture() {
    if (fd >= 0) ::close(fd);
  }
  // A short or failed write fails the test, which on this non-blocking line also covers a full
  // buffer.
  void Send(const Bytes& b) const { ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // Everything that comes back until count bytes are there or the line stays quiet for quiet.
  Bytes Replies(std::size_t count, std::chrono::milliseconds quiet) const {
    Bytes got;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Until count bytes have arrived, each wait lasts up to 3 s; after that only quiet, so late
      // extra bytes are still gathered and make the comparison fail. E.g. count 3 with 150 ms: up
      // to 3 s per chunk until three bytes, then 150 ms more.
      if (::poll(&p, 1, static_cast<int>(got.size() >= count ? quiet.count() : 3000)) <= 0) break;
      // A wake-up without data, such as a bare hang-up, ends the gathering.
      if ((p.revents & POLLIN) == 0) break;
      std::uint8_t buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // End of file or a read error also ends it.
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  BootRomSimulator sim;
  int fd = -1;
};

class SimulatorTest : public ::testing::TestWithParam<SimCase> {};

TEST_P(SimulatorTest, ChecksRecordsAndAnswers) {
  const auto& c = GetParam();
  SimulatorFixture f(c.script);
  ASSERT_GE(f.fd, 0);
  for (const auto& p : c.packets) f.Send(p);
  // Waiting until every packet is recorded makes the report below complete before it is read.
  ASSERT_TRUE(f.sim.WaitForPackets(c.packets.size(), 3s));
  // Whatever else might come (a second portion) has long arrived after this quiet time.
  EXPECT_EQ(f.Replies(c.replies.size(), 150ms), c.replies);

  const auto report = f.sim.Report();
  ASSERT_EQ(report.Packets.size(), c.packets.size());
  // Each sent packet is recorded separately and byte for byte, including those with errors.
  for (std::size_t i = 0; i < c.packets.size(); ++i) EXPECT_EQ(report.Packets[i].Bytes, c.packets[i]) << i;
  EXPECT_EQ(report.ProtocolErrors.size(), c.protocolErrors);
  ASSERT_EQ(report.Blocks.size(), c.blocks.size());
  for (std::size_t i = 0; i < c.blocks.size(); ++i) {
    const auto& want = c.blocks[i];
    const auto& got = report.Blocks[i];
    EXPECT_EQ(got.Type, want.type);
    EXPECT_EQ(got.Size, want.size);
    EXPECT_EQ(got.Address, want.address);
    EXPECT_EQ(std::string(got.Data.begin(), got.Data.end()), want.data);
    EXPECT_EQ(got.DataPackets, want.dataPackets);
    EXPECT_EQ(got.Ended, want.ended);
  }
}

// Type 2, three bytes at 0x30000000 holding "abc", one data packet, closed by its end packet.
const BlockSeen kAbcDone{2, 3, 0x30000000, "abc", 1, true};

// RejectByIndex picks the second packet by index 1; RejectByBlockAndNumber picks block 0's packet
// number 2, here the end packet, so the data stays but the block is not ended. Scripted actions
// add no protocol error, and under SilentThenAck the unanswered header still counts, since the end
// packet closes its block.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SimulatorTest,
    ::testing::Values(
        SimCase{"WholeBlock", {}, {kHeaderAbc, kDataAbc, kEndAfterOne}, {0xAA, 0xAA, 0xAA}, {kAbcDone}, 0},
        SimCase{"EmptyBlock", {}, {kHeaderEmpty, kEndAfterNone}, {0xAA, 0xAA}, {{1, 0, 0x10000, "", 0, true}}, 0},
        SimCase{"TwoBlocks",
                {},
                {kHeaderAbc, kDataAbc, kEndAfterOne, kHeaderEmpty, kEndAfterNone},
                {0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
                {kAbcDone, {1, 0, 0x10000, "", 0, true}},
                0},
        SimCase{"BadChecksum", {}, {kHeaderBadCrc}, {0x55}, {}, 1},
        SimCase{"WrongNumber", {}, {kHeaderAbc, kDataNumberTwo}, {0xAA, 0x55}, {{2, 3, 0x30000000, "", 0, false}}, 1},
        SimCase{"EndBeforeData", {}, {kHeaderAbc, kEndAfterNone}, {0xAA, 0x55}, {{2, 3, 0x30000000, "", 0, false}}, 1},
        SimCase{"DataWithoutHeader", {}, {kDataAbc}, {0x55}, {}, 1},
        SimCase{"UnknownStartByte", {}, {{0x00, 0x11, 0x22}}, {0x55}, {}, 1},
        SimCase{"RejectByIndex",
                SimScript().At(1, SimAction::Reject),
                {kHeaderAbc, kDataAbc},
                {0xAA, 0x55},
                {{2, 3, 0x30000000, "", 0, false}},
                0},
        SimCase{"RejectByBlockAndNumber",
                SimScript().At(PacketRef{0, 2}, SimAction::Reject),
                {kHeaderAbc, kDataAbc, kEndAfterOne},
                {0xAA, 0xAA, 0x55},
                {{2, 3, 0x30000000, "abc", 1, false}},
                0},
        SimCase{"GarbageFirst",
                SimScript().At(0, SimAction::GarbageThenAck),
                {kHeaderEmpty},
                {0x00, 0x7F, 0xAA},
                {{1, 0, 0x10000, "", 0, false}},
                0},
        SimCase{"SplitReply",
                SimScript().At(0, SimAction::SplitReply),
                {kHeaderEmpty},
                {0xAA, 0x55},
                {{1, 0, 0x10000, "", 0, false}},
                0},
        SimCase{"SilentThenAck",
                SimScript().At(0, SimAction::Silent),
                {kHeaderEmpty, kEndAfterNone},
                {0xAA},
                {{1, 0, 0x10000, "", 0, true}},
                0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootRomSimulator, HangUpClosesTheLine) {
  SimulatorFixture f(SimScript().At(0, SimAction::HangUp));
  ASSERT_GE(f.fd, 0);
  f.Send(kHeaderAbc);
  pollfd p{f.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  // The master end must report a hang-up within 3 s of the simulator acting on the first packet.
  EXPECT_NE(p.revents & POLLHUP, 0);
  EXPECT_TRUE(f.sim.Report().HungUp);
}

// A modem that stops reading lets the line fill up: the writer sees "no room" in the end.
TEST(BootRomSimulator, StopReadingLeavesTheLineFull) {
  SimulatorFixture f(SimScript().At(0, SimAction::StopReading));
  ASSERT_GE(f.fd, 0);
  f.Send(kHeaderAbc);
  ASSERT_TRUE(f.sim.WaitForPackets(1, 3s));
  // 64 KiB per write, so with nobody reading a few writes fill the line.
  const Bytes lots(1 << 16, 0x5A);
  // The kernel moves input on to the slave's queue in the background, so room can appear once
  // or twice after the first EAGAIN; with nobody reading, the line stays full after that.
  bool full = false;
  for (int round = 0; round < 20 && !full; ++round) {
    ssize_t n = 0;
    // Up to 64 writes per round; the loop stops at the first failure, which the asserts require to
    // be EAGAIN.
    for (int i = 0; i < 64 && n >= 0; ++i) n = ::write(f.fd, lots.data(), lots.size());
    ASSERT_LT(n, 0);
    ASSERT_EQ(errno, EAGAIN);
    pollfd p{f.fd, POLLOUT, 0};
    full = ::poll(&p, 1, 300) == 0;  // a reader would have made room by now
  }
  EXPECT_TRUE(full);
  EXPECT_TRUE(f.sim.Report().StoppedReading);
  // Only the packet sent before the action was recorded; the flood after it was never read.
  EXPECT_EQ(f.sim.Report().Packets.size(), 1u);
}

TEST(BootRomSimulator, ServesADescriptorFromOutside) {
  // One bidirectional descriptor is what a pty master gives; a socket pair stands in.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  BootRomSimulator sim;
  // The simulator serves sv[0], and the test talks on sv[1] with plain blocking calls.
  sim.StartOnFd(sv[0], true);
  ASSERT_EQ(::write(sv[1], kHeaderEmpty.data(), kHeaderEmpty.size()), 14);
  std::uint8_t reply = 0;
  // Blocks until the simulator answers the header.
  ASSERT_EQ(::read(sv[1], &reply, 1), 1);
  EXPECT_EQ(reply, 0xAA);
  // The simulator is stopped before the test closes its own end, sv[1].
  sim.Stop();
  ::close(sv[1]);
}

TEST(BootRomSimulator, BitwiseCrcMatchesTheCheckValue) {
  const std::string check = "123456789";
  // "123456789" is the usual check input of CRC catalogues, and 0x31C3 is the expected check
  // value.
  EXPECT_EQ(test::BitwiseCrc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
}

}  // namespace
}  // namespace vintrel
