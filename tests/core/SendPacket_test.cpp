/*
 * Drives SendPacket over a SerialLink opened on a fake port and a fake clock, checking the verdict
 * it gives, how long the fake clock ran, which input bytes stay unread and what was written.
 * SendPacket stamps the packet's last two bytes, writes it once, drains, then waits up to a 1000
 * ms reply window in waits no longer than kReplySliceMs. The first reply byte decides: 0xAA
 * accepts, every other byte seen here rejects, and silence counts as acceptance. A stop token and
 * link failures end the wait early with outcomes of their own.
 */
#include "engine/SendPacket.h"

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "link/SerialLink.h"
#include "support/FakeClock.h"
#include "engine/LoadRequest.h"
#include "support/RecordingObserver.h"
#include "support/FakeSerialPort.h"

namespace vintrel {
namespace {

using test::FakeClock;
using test::FakeSerialPort;
using test::RecordingObserver;
using Bytes = std::vector<std::uint8_t>;

// The packet these tests send, {0xED, 0x03, 0xFC, 0x00, 0x00}, as it is written once SendPacket
// has stamped its last two bytes.
const Bytes kEndPacketSent = {0xED, 0x03, 0xFC, 0x99, 0xA0};

struct Arrival {
  std::uint32_t afterMs;  // after the write
  Bytes bytes;
};

struct ReplyCase {
  const char* name;
  std::uint32_t clockStart;
  Bytes waiting;  // already in the input before the packet is written
  std::vector<Arrival> arrivals;
  PacketOutcome outcome;
  std::uint32_t elapsedMs;  // by the fake clock
  Bytes leftOver;           // still unread afterwards
};

// Opens the link on the fake port; Send passes a null link when that open failed, and the
// fixture's stop source is never triggered.
class SendPacketFixture {
 public:
  explicit SendPacketFixture(std::uint32_t clockStart = 0) : clock(clockStart), port(&clock) {
    link = SerialLink::Open(port, RequestedPort{"ttyUSB0", "/dev/ttyUSB0", "ttyUSB0 - Modem"}, observer);
  }
  PacketOutcome Send(Bytes& packet) { return SendPacket(link ? &*link : nullptr, packet, clock, stop.get_token()); }

  FakeClock clock;
  FakeSerialPort port;
  RecordingObserver observer;
  std::optional<SerialLink> link;
  std::stop_source stop;
};

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, Verdict) {
  const auto& c = GetParam();
  SendPacketFixture f(c.clockStart);
  ASSERT_TRUE(f.link);
  if (!c.waiting.empty()) f.port.Arrive(c.waiting);
  // Arrivals are timed from the write, so bytes given to Arrive are already waiting before the
  // packet goes out.
  for (const auto& a : c.arrivals) f.port.ArriveAfterWrite(a.afterMs, a.bytes);

  Bytes packet = {0xED, 0x03, 0xFC, 0x00, 0x00};
  EXPECT_EQ(f.Send(packet), c.outcome);
  // Elapsed time comes from unsigned subtraction, so it stays right when the start lies near the
  // 32-bit wrap.
  EXPECT_EQ(static_cast<std::uint32_t>(f.clock.Now() - c.clockStart), c.elapsedMs);
  EXPECT_EQ(f.port.Unread(), c.leftOver);
  ASSERT_EQ(f.port.writes.size(), 1u);
  EXPECT_EQ(f.port.writes[0], kEndPacketSent);
  EXPECT_EQ(f.port.drainTimeouts.size(), 1u);
  // Every wait handed to the port stays within one reply slice, however much of the window is
  // left.
  for (const auto w : f.port.waitTimeouts) EXPECT_LE(w, kReplySliceMs);
}

// WrapDoesNotEndWindow starts 256 ms before the clock wraps and still waits the full 1000 ms; in
// WrapDoesNotStretchWindow 0xFFFFFFF0 plus 600 wraps past zero and the reply is still judged at
// 600. OldInputJudgedFirst shows that input left from before the write is the byte judged, with
// the fresh 0xAA left unread.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"Ack", 0, {}, {{10, {0xAA}}}, PacketOutcome::Accepted, 10, {}},
        ReplyCase{"AckThenRestDropped", 0, {}, {{0, {0xAA, 0x55}}}, PacketOutcome::Accepted, 0, {}},
        ReplyCase{"RejectFirstByteDecides", 0, {}, {{0, {0x55, 0xAA}}}, PacketOutcome::Rejected, 0, {}},
        ReplyCase{"SilentCountsAsAccepted", 0, {}, {}, PacketOutcome::AcceptedBySilence, 1000, {}},
        ReplyCase{"LateRejectStillSeen", 0, {}, {{999, {0x00}}}, PacketOutcome::Rejected, 999, {}},
        ReplyCase{"ReplyAfterWindowStays", 0, {}, {{1200, {0x55}}}, PacketOutcome::AcceptedBySilence, 1000, {0x55}},
        ReplyCase{"SplitReplyLeavesTail", 0, {}, {{5, {0xAA}}, {40, {0x55}}}, PacketOutcome::Accepted, 5, {0x55}},
        ReplyCase{"OldInputJudgedFirst", 0, {0x55}, {{3, {0xAA}}}, PacketOutcome::Rejected, 0, {0xAA}},
        ReplyCase{"WrapDoesNotEndWindow", 0xFFFFFF00u, {}, {}, PacketOutcome::AcceptedBySilence, 1000, {}},
        ReplyCase{"WrapDoesNotStretchWindow", 0xFFFFFFF0u, {}, {{600, {0x13}}}, PacketOutcome::Rejected, 600, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 0x55 that the first send leaves unread is taken as the reply to the second, so the second is
// Rejected without any new byte.
TEST(SendPacket, TailOfSplitReplyDecidesTheNextPacket) {
  SendPacketFixture f;
  f.port.ArriveAfterWrite(5, {0xAA});
  f.port.ArriveAfterWrite(40, {0x55});
  Bytes first = kEndPacketSent;
  EXPECT_EQ(f.Send(first), PacketOutcome::Accepted);
  Bytes second = kEndPacketSent;
  EXPECT_EQ(f.Send(second), PacketOutcome::Rejected);
}

// A port whose user asks to stop once the clock reaches stopAtMs, as Ctrl+C would.
class StoppingPort : public FakeSerialPort {
 public:
  // stopAtMs is checked against the fake clock after each wait, so the stop is asked at the first
  // wait ending at or past it; with 0, every wait asks.
  StoppingPort(FakeClock* clock, std::stop_source stop, std::uint32_t stopAtMs)
      : FakeSerialPort(clock), clock_(clock), stop_(std::move(stop)), stopAtMs_(stopAtMs) {}
  WaitResult WaitReadable(std::uint32_t timeoutMs) override {
    const auto result = FakeSerialPort::WaitReadable(timeoutMs);
    if (clock_->Now() >= stopAtMs_) stop_.request_stop();
    return result;
  }

 private:
  FakeClock* clock_;
  std::stop_source stop_;
  std::uint32_t stopAtMs_;
};

struct StopCase {
  const char* name;
  std::uint32_t stopAtMs;  // 0: asked before the packet is sent
  std::vector<Arrival> arrivals;
  PacketOutcome outcome;
  std::uint32_t elapsedMs;
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

// A stop ends the wait for the reply within one slice, but never hides a reply that is there.
TEST_P(StopTest, EndsTheWait) {
  const auto& c = GetParam();
  FakeClock clock;
  std::stop_source stop;
  StoppingPort port(&clock, stop, c.stopAtMs);
  RecordingObserver observer;
  auto link = SerialLink::Open(port, RequestedPort{"ttyUSB0", "/dev/ttyUSB0", "ttyUSB0 - Modem"}, observer);
  ASSERT_TRUE(link);
  // With stopAtMs 0 the stop is asked before SendPacket is called; BeforeSendingReplyThere shows
  // that a reply arriving at once is still judged.
  if (c.stopAtMs == 0) stop.request_stop();
  for (const auto& a : c.arrivals) port.ArriveAfterWrite(a.afterMs, a.bytes);
  Bytes packet = {0xED, 0x03, 0xFC, 0x00, 0x00};
  EXPECT_EQ(SendPacket(&*link, packet, clock, stop.get_token()), c.outcome);
  EXPECT_EQ(clock.Now(), c.elapsedMs);
  EXPECT_EQ(port.writes.size(), 1u) << "the packet went out whole before the wait";
}

// In AfterTheReply the 0x55 at 100 ms decides before the stop at 200; in NotBeforeTheWindowEnds
// the window closes at 1000 ms, long before the stop time.
INSTANTIATE_TEST_SUITE_P(
    Stops, StopTest,
    ::testing::Values(StopCase{"BeforeSendingSilence", 0, {}, PacketOutcome::Stopped, 0},
                      StopCase{"BeforeSendingReplyThere", 0, {{0, {0xAA}}}, PacketOutcome::Accepted, 0},
                      StopCase{"DuringSilence", 200, {}, PacketOutcome::Stopped, 200},
                      StopCase{"AfterTheReply", 200, {{100, {0x55}}}, PacketOutcome::Rejected, 100},
                      StopCase{"NotBeforeTheWindowEnds", 5000, {}, PacketOutcome::AcceptedBySilence, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  // Each flag makes the fake port fail that step of the send.
  bool writeFails, drainFails, readFails;
  int writes;  // how far the packet got
  PacketOutcome outcome;
};

class LinkFailureTest : public ::testing::TestWithParam<FailureCase> {};

// A vanished modem must not count as one that accepts everything.
TEST_P(LinkFailureTest, IsNeitherAcceptedNorRejected) {
  const auto& c = GetParam();
  SendPacketFixture f;
  f.port.writeFails = c.writeFails;
  f.port.drainFails = c.drainFails;
  f.port.readFails = c.readFails;
  Bytes packet = {0xED, 0x03, 0xFC, 0x00, 0x00};
  EXPECT_EQ(f.Send(packet), c.outcome);
  EXPECT_EQ(packet, kEndPacketSent);  // stamped all the same, for the dump
  EXPECT_EQ(static_cast<int>(f.port.writes.size()), c.writes);
  EXPECT_EQ(f.clock.Now(), 0u);  // gave up at once, no reply window
}

// WriteFails records no write; every other case records one, since its failure comes after the
// write.
INSTANTIATE_TEST_SUITE_P(
    Failures, LinkFailureTest,
    ::testing::Values(FailureCase{"WriteFails", true, false, false, 0, PacketOutcome::LinkFailed},
                      // A device that is still there and takes nothing
                      // has stalled: the packet never left.
                      FailureCase{"FlushStalls", false, true, false, 1, PacketOutcome::LinkFailed},
                      // The driver had the packet whole and the device
                      // went; the caller knows whether the modem may
                      // leave after it.
                      FailureCase{"FlushEndsInAHangUp", false, true, true, 1, PacketOutcome::GoneAfterSending},
                      FailureCase{"ReadSaysGone", false, false, true, 1, PacketOutcome::GoneAfterSending}),
    [](const auto& info) { return std::string(info.param.name); });

// Called without a stop token, so that argument has a default; the 14-byte packet is stamped at
// its last two bytes even though nothing can be written.
TEST(SendPacket, NoLinkRejectsWithoutWritingButStamps) {
  FakeClock clock;
  Bytes packet = {0xFE, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(SendPacket(nullptr, packet, clock), PacketOutcome::Rejected);
  EXPECT_EQ(packet[12], 0x82);
  EXPECT_EQ(packet[13], 0xD2);
}

// A closed link gives Rejected, not LinkFailed, and no write reaches the port.
TEST(SendPacket, ClosedLinkRejectsWithoutWriting) {
  SendPacketFixture f;
  f.link->Close();
  Bytes packet = kEndPacketSent;
  EXPECT_EQ(f.Send(packet), PacketOutcome::Rejected);
  EXPECT_TRUE(f.port.writes.empty());
}

}  // namespace
}  // namespace vintrel
