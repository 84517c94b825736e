#include "engine/SendPacket.h"

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/LoadEvents.h"
#include "engine/LoadRequest.h"
#include "engine/ReplyLedger.h"
#include "link/SerialLink.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "support/RecordingObserver.h"

namespace vintrel {
namespace {

using test::FakeClock;
using test::FakeSerialPort;
using test::RecordingObserver;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

const Bytes kEndPacketSent = {0xED, 0x03, 0xFC, 0x99, 0xA0};

// The end packet after n data packets, checksum still to be stamped.
Bytes EndPacketNumbered(std::uint8_t number) { return {0xED, number, static_cast<std::uint8_t>(~number), 0, 0}; }

struct Arrival {
  std::uint32_t afterMs;  // after the write
  Bytes bytes;
};

// What the ledger tells the load's events: late answers and bytes that answer nothing.
class LedgerEvents : public LoadEvents {
 public:
  Lines seen;
  void AnsweredLate(const PacketRef& ref, PacketOutcome answer, std::uint32_t afterMs,
                    std::span<const std::uint8_t> packet) override {
    seen.push_back("late #" + std::to_string(ref.Number) + (answer == PacketOutcome::Accepted ? " ack " : " reject ") +
                   std::to_string(afterMs) + " ms, " + std::to_string(packet.size()) + " bytes");
  }
  void Unanswered(const PacketRef& ref, NoAnswer why) override {
    seen.push_back("no answer #" + std::to_string(ref.Number) +
                   (why == NoAnswer::LaterAnswered ? " (a later one answered)" : " (too late)"));
  }
  void InputIgnored(std::span<const std::uint8_t> bytes) override {
    std::string text = "ignored";
    for (const auto b : bytes) text += " " + std::to_string(b);
    seen.push_back(text);
  }
};

class SendPacketFixture {
 public:
  explicit SendPacketFixture(std::uint32_t clockStart = 0) : clock(clockStart), port(&clock), replies(&events) {
    link = SerialLink::Open(port, "ttyUSB0", "/dev/ttyUSB0").Link;
  }
  PacketOutcome Send(Bytes& packet, std::uint32_t number = 2) {
    return SendPacket(link ? &*link : nullptr, packet, PacketRef{PacketKind::End, 0, number, 0}, replies, clock,
                      stop.get_token());
  }
  PacketOutcome AwaitOwed() { return AwaitOwedAnswers(link ? &*link : nullptr, replies, clock, stop.get_token()); }

  FakeClock clock;
  FakeSerialPort port;
  RecordingObserver observer;
  LedgerEvents events;
  ReplyLedger replies;
  std::optional<SerialLink> link;
  std::stop_source stop;
};

// One packet with nothing owed before it.
struct ReplyCase {
  const char* name;
  std::uint32_t clockStart;
  Bytes waiting;  // already in the input before the packet is written
  std::vector<Arrival> arrivals;
  PacketOutcome outcome;
  std::uint32_t elapsedMs;  // by the fake clock
  Bytes leftOver;           // still unread afterwards
  Lines events;             // ignored bytes
  bool owed;                // the packet is owed its answer afterwards
};

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, Verdict) {
  const auto& c = GetParam();
  SendPacketFixture f(c.clockStart);
  ASSERT_TRUE(f.link);
  if (!c.waiting.empty()) f.port.Arrive(c.waiting);
  for (const auto& a : c.arrivals) f.port.ArriveAfterWrite(a.afterMs, a.bytes);

  Bytes packet = {0xED, 0x03, 0xFC, 0x00, 0x00};
  EXPECT_EQ(f.Send(packet), c.outcome);
  EXPECT_EQ(static_cast<std::uint32_t>(f.clock.Now() - c.clockStart), c.elapsedMs);
  EXPECT_EQ(f.port.Unread(), c.leftOver);
  EXPECT_EQ(f.events.seen, c.events);
  EXPECT_EQ(f.replies.Owes(), c.owed);
  ASSERT_EQ(f.port.writes.size(), 1u);
  EXPECT_EQ(f.port.writes[0], kEndPacketSent);
  EXPECT_EQ(f.port.drainTimeouts.size(), 1u);
  for (const auto w : f.port.waitTimeouts) EXPECT_LE(w, kReplySliceMs);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"Ack", 0, {}, {{10, {0xAA}}}, PacketOutcome::Accepted, 10, {}, {}, false},
        ReplyCase{
            "AckThenRestIgnored", 0, {}, {{0, {0xAA, 0x55}}}, PacketOutcome::Accepted, 0, {}, {"ignored 85"}, false},
        ReplyCase{"RejectFirstByteDecides",
                  0,
                  {},
                  {{0, {0x55, 0xAA}}},
                  PacketOutcome::Rejected,
                  0,
                  {},
                  {"ignored 170"},
                  false},
        ReplyCase{"SilentCountsAsAcceptedAndIsOwed", 0, {}, {}, PacketOutcome::AcceptedBySilence, 1000, {}, {}, true},
        ReplyCase{"LateRejectStillSeen", 0, {}, {{999, {0x00}}}, PacketOutcome::Rejected, 999, {}, {}, false},
        // After the window the packet is owed: the byte waits for whoever reads next.
        ReplyCase{"ReplyAfterWindowStaysForTheOwedAnswer",
                  0,
                  {},
                  {{1200, {0x55}}},
                  PacketOutcome::AcceptedBySilence,
                  1000,
                  {0x55},
                  {},
                  true},
        // One answer per packet: the tail that trails it is left for the next exchange to ignore.
        ReplyCase{
            "SplitReplyLeavesTail", 0, {}, {{5, {0xAA}}, {40, {0x55}}}, PacketOutcome::Accepted, 5, {0x55}, {}, false},
        // Input from before the write cannot answer the packet; with nothing owed it is ignored.
        ReplyCase{"StrayInputBeforeTheWriteIgnored",
                  0,
                  {0x55, 0x00},
                  {{3, {0xAA}}},
                  PacketOutcome::Accepted,
                  3,
                  {},
                  {"ignored 85 0"},
                  false},
        ReplyCase{"WrapDoesNotEndWindow", 0xFFFFFF00u, {}, {}, PacketOutcome::AcceptedBySilence, 1000, {}, {}, true},
        ReplyCase{
            "WrapDoesNotStretchWindow", 0xFFFFFFF0u, {}, {{600, {0x13}}}, PacketOutcome::Rejected, 600, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Packets in a row over one ledger, then the wait for what is still owed at the end.
struct Step {
  Bytes waiting;                  // arrived before the packet is written
  std::vector<Arrival> arrivals;  // after its write; those past its window come later
  PacketOutcome outcome;
};

struct ExchangeCase {
  const char* name;
  std::vector<Step> steps;  // end packets numbered 1, 2, 3 ...
  PacketOutcome atEnd;      // of the wait for the owed answers
  Lines events;
  std::optional<std::uint32_t> rejected;  // the packet the ledger found rejected
  std::size_t writes;
  std::uint32_t elapsedMs;
  std::optional<std::uint32_t> orRejected = std::nullopt;  // the other packet it may have been
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, EachAnswerBelongsToItsPacket) {
  const auto& c = GetParam();
  SendPacketFixture f;
  ASSERT_TRUE(f.link);
  std::vector<Bytes> sent;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const auto& step = c.steps[i];
    if (!step.waiting.empty()) f.port.Arrive(step.waiting);
    for (const auto& a : step.arrivals) f.port.ArriveAfterWrite(a.afterMs, a.bytes);
    const auto number = static_cast<std::uint8_t>(i + 1);
    sent.push_back(EndPacketNumbered(number));
    EXPECT_EQ(f.Send(sent.back(), number), step.outcome) << "packet " << number;
  }
  EXPECT_EQ(f.AwaitOwed(), c.atEnd);
  EXPECT_EQ(f.events.seen, c.events);
  EXPECT_EQ(f.port.writes.size(), c.writes);
  EXPECT_EQ(f.clock.Now(), c.elapsedMs);
  if (c.rejected) {
    ASSERT_TRUE(f.replies.Rejected());
    EXPECT_EQ(f.replies.Rejected()->Packet.Ref.Number, *c.rejected);
    // The packet as it was sent, checksum included: what its dump shows.
    EXPECT_EQ(f.replies.Rejected()->Packet.Bytes, sent[*c.rejected - 1]);
    EXPECT_EQ(f.port.writes[*c.rejected - 1], sent[*c.rejected - 1]);
    const auto& others = f.replies.Rejected()->Others;
    ASSERT_EQ(others.size(), c.orRejected ? 1u : 0u);
    if (c.orRejected) {
      EXPECT_EQ(others[0].Ref.Number, *c.orRejected);
      EXPECT_EQ(others[0].Bytes, sent[*c.orRejected - 1]);
    }
  } else {
    EXPECT_FALSE(f.replies.Rejected());
  }
}

constexpr auto kAck = PacketOutcome::Accepted;
constexpr auto kSilence = PacketOutcome::AcceptedBySilence;
constexpr auto kReject = PacketOutcome::Rejected;
constexpr auto kEarlier = PacketOutcome::EarlierRejected;

// A modem that answered the packets before at once, 2 ms after each: its answer time is known.
const Step kPromptAck{{}, {{2, {0xAA}}}, PacketOutcome::Accepted};

INSTANTIATE_TEST_SUITE_P(
    Sequences, ExchangeTest,
    ::testing::Values(
        // The late acknowledgement of packet 1 and the rejection of packet 2 come in one read:
        // the rejection is packet 2's, not hidden behind the acknowledgement.
        ExchangeCase{"LateAckThenRejectInOneRead",
                     {{{}, {}, kSilence}, {{}, {{150, {0xAA, 0x55}}}, kReject}},
                     kEarlier,
                     {"late #1 ack 1150 ms, 5 bytes"},
                     2,
                     2,
                     1150},
        // Packet 2's own answer did not follow the late one at once: it goes on owed, and its
        // answer still counts when it comes.
        ExchangeCase{"LateAckThenAckInSeparateReads",
                     {{{}, {{1100, {0xAA}}}, kSilence}, {{}, {{300, {0xAA}}}, kSilence}},
                     kAck,
                     {"late #1 ack 1100 ms, 5 bytes", "late #2 ack 300 ms, 5 bytes"},
                     std::nullopt,
                     2,
                     1300},
        // The owed packet's rejection is in before the next packet goes: that one is not written.
        ExchangeCase{"LateRejectFoundBeforeTheNextWrite",
                     {{{}, {}, kSilence}, {{0x55}, {{5, {0xAA}}}, kEarlier}},
                     kEarlier,
                     {"late #1 reject 1000 ms, 5 bytes"},
                     1,
                     1,
                     1000},
        // ... and when it comes during the next packet's wait, the load ends on the owed one;
        // its timing fits the packet just written as well, which is named beside it.
        ExchangeCase{"LateRejectDuringTheNextWait",
                     {{{}, {}, kSilence}, {{}, {{200, {0x55, 0xAA}}}, kEarlier}},
                     kEarlier,
                     {"late #1 reject 1200 ms, 5 bytes", "ignored 170"},
                     1,
                     2,
                     1200,
                     2},
        // Two packets owed: answered oldest first, then the byte for the packet being sent.
        ExchangeCase{"TwoOwedAnsweredInOrder",
                     {{{}, {}, kSilence}, {{}, {}, kSilence}, {{}, {{20, {0xAA, 0xAA, 0x55, 0xAA}}}, kReject}},
                     kEarlier,
                     {"late #1 ack 2020 ms, 5 bytes", "late #2 ack 1020 ms, 5 bytes", "ignored 170"},
                     3,
                     3,
                     2020},
        // Several answers in one read, the last of them perhaps a doubled acknowledgement: the
        // packet it went to may still have its own answer coming, and its rejection, when it
        // comes after the next packet's, is not lost.
        ExchangeCase{"ADoubledAcknowledgementAmongLateAnswers",
                     {{{}, {}, kSilence}, {{}, {{20, {0xAA, 0xAA}}}, kAck}, {{}, {{5, {0xAA}}, {6, {0x55}}}, kAck}},
                     kEarlier,
                     {"late #1 ack 1020 ms, 5 bytes"},
                     3,
                     3,
                     1046},
        ExchangeCase{"SecondOfTwoOwedRejected",
                     {{{}, {}, kSilence}, {{}, {}, kSilence}, {{}, {{20, {0xAA}}, {30, {0x13}}}, kEarlier}},
                     kEarlier,
                     {"late #1 ack 2020 ms, 5 bytes", "late #2 reject 1030 ms, 5 bytes"},
                     2,
                     3,
                     2030,
                     3},
        // Bytes left from an earlier answer, with nothing owed, never answer the next packet.
        ExchangeCase{"StrayBytesWaitingWhenNothingIsOwed",
                     {{{}, {{5, {0xAA}}}, kAck}, {{0x55, 0x55}, {{10, {0xAA}}}, kAck}},
                     kAck,
                     {"ignored 85 85"},
                     std::nullopt,
                     2,
                     15},
        // The last packet's answer after its window: waited for once more, and it counts.
        ExchangeCase{"OwedLastPacketAcknowledgedInTheFinalWait",
                     {{{}, {{5, {0xAA}}}, kAck}, {{}, {{1300, {0xAA}}}, kSilence}},
                     kAck,
                     {"late #2 ack 1300 ms, 5 bytes"},
                     std::nullopt,
                     2,
                     1305},
        ExchangeCase{"OwedLastPacketRejectedInTheFinalWait",
                     {{{}, {{5, {0xAA}}}, kAck}, {{}, {{1700, {0x55, 0xAA}}}, kSilence}},
                     kEarlier,
                     {"late #2 reject 1700 ms, 5 bytes", "ignored 170"},
                     2,
                     2,
                     1705},
        // The final wait reaches the late limit: a rejection 2.5 s late still ends the load ...
        ExchangeCase{"FinalWaitReachesTheLateLimit",
                     {{{}, {{2500, {0x55}}}, kSilence}},
                     kEarlier,
                     {"late #1 reject 2500 ms, 5 bytes"},
                     1,
                     1,
                     2500},
        // ... and one later than that is not waited for.
        ExchangeCase{"FinalWaitEndsAtTheLateLimit",
                     {{{}, {{3500, {0x55}}}, kSilence}},
                     kSilence,
                     {"no answer #1 (too late)"},
                     std::nullopt,
                     1,
                     3000},
        ExchangeCase{"NothingOwedNoFinalWait", {{{}, {{5, {0xAA}}}, kAck}}, kAck, {}, std::nullopt, 1, 5},
        // A prompt modem leaves packet 6 unanswered: packet 7's answer, 2 ms after its write,
        // is its own, not a late one for packet 6, and costs no window. The end waits the late
        // limit after the last answer for an answer the timing might have misplaced.
        ExchangeCase{"PromptModemMissesOneAnswer",
                     {kPromptAck, kPromptAck, kPromptAck, kPromptAck, kPromptAck, {{}, {}, kSilence}, kPromptAck},
                     kAck,
                     {"no answer #6 (a later one answered)"},
                     std::nullopt,
                     7,
                     4012},
        // ... and its rejection of the packet after the gap is named for that packet alone.
        ExchangeCase{"PromptModemRejectsAfterAMissingAnswer",
                     {kPromptAck,
                      kPromptAck,
                      kPromptAck,
                      kPromptAck,
                      kPromptAck,
                      {{}, {}, kSilence},
                      {{}, {{2, {0x55}}}, kReject}},
                     kEarlier,
                     {"no answer #6 (a later one answered)"},
                     7,
                     7,
                     1012},
        // The timing misled: packet 6's late answer came as packet 7's would. Packet 7's own
        // answer, a rejection, comes after it and is not lost.
        ExchangeCase{"MisplacedAnswerStillRejects",
                     {kPromptAck,
                      kPromptAck,
                      kPromptAck,
                      kPromptAck,
                      kPromptAck,
                      {{}, {{1002, {0xAA}}}, kSilence},
                      {{}, {{4, {0x55}}}, kAck}},
                     kEarlier,
                     {"no answer #6 (a later one answered)"},
                     7,
                     7,
                     1014},
        // Slower than the window on every packet: each answer 1.3 s after its packet. Every
        // answer is its own packet's, and the last one's rejection is waited for and found.
        ExchangeCase{"SlowModemRejectsTheLastPacket",
                     {{{}, {{1300, {0xAA}}}, kSilence},
                      {{}, {{1300, {0xAA}}}, kSilence},
                      {{}, {{1300, {0xAA}}}, kSilence},
                      {{}, {{1300, {0x55}}}, kSilence}},
                     kEarlier,
                     {"late #1 ack 1300 ms, 5 bytes", "late #2 ack 1300 ms, 5 bytes", "late #3 ack 1300 ms, 5 bytes",
                      "late #4 reject 1300 ms, 5 bytes"},
                     4,
                     4,
                     3620},
        // A rejection in the middle of it: the answer came after the next packet went out, so
        // that one is named beside the packet the order gives it to.
        ExchangeCase{
            "SlowModemRejectsAMiddlePacket",
            {{{}, {{1300, {0xAA}}}, kSilence}, {{}, {{1300, {0x55}}}, kSilence}, {{}, {{1300, {0xAA}}}, kEarlier}},
            kEarlier,
            {"late #1 ack 1300 ms, 5 bytes", "late #2 reject 1300 ms, 5 bytes"},
            2,
            3,
            2300,
            3}),
    [](const auto& info) { return std::string(info.param.name); });

// A port whose user asks to stop once the clock reaches stopAtMs, as Ctrl+C would.
class StoppingPort : public FakeSerialPort {
 public:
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
  PacketOutcome atEnd;  // of the final wait after it
  std::uint32_t endedMs;
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

// A stop ends the wait for the reply within one slice, but never hides a reply that is there;
// the final wait for an owed answer ends at once as well.
TEST_P(StopTest, EndsTheWait) {
  const auto& c = GetParam();
  FakeClock clock;
  std::stop_source stop;
  StoppingPort port(&clock, stop, c.stopAtMs);
  RecordingObserver observer;
  ReplyLedger replies;
  auto link = SerialLink::Open(port, "ttyUSB0", "/dev/ttyUSB0").Link;
  ASSERT_TRUE(link);
  if (c.stopAtMs == 0) stop.request_stop();
  for (const auto& a : c.arrivals) port.ArriveAfterWrite(a.afterMs, a.bytes);
  Bytes packet = {0xED, 0x03, 0xFC, 0x00, 0x00};
  EXPECT_EQ(SendPacket(&*link, packet, PacketRef{}, replies, clock, stop.get_token()), c.outcome);
  EXPECT_EQ(clock.Now(), c.elapsedMs);
  EXPECT_EQ(port.writes.size(), 1u) << "the packet went out whole before the wait";
  EXPECT_EQ(AwaitOwedAnswers(&*link, replies, clock, stop.get_token()), c.atEnd);
  EXPECT_EQ(clock.Now(), c.endedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopTest,
    ::testing::Values(
        StopCase{"BeforeSendingSilence", 0, {}, PacketOutcome::Stopped, 0, PacketOutcome::Stopped, 0},
        StopCase{"BeforeSendingReplyThere", 0, {{0, {0xAA}}}, PacketOutcome::Accepted, 0, PacketOutcome::Accepted, 0},
        StopCase{"DuringSilence", 200, {}, PacketOutcome::Stopped, 200, PacketOutcome::Stopped, 200},
        StopCase{
            "AfterTheReply", 200, {{100, {0x55}}}, PacketOutcome::Rejected, 100, PacketOutcome::EarlierRejected, 100},
        StopCase{"DuringTheFinalWait", 1300, {}, PacketOutcome::AcceptedBySilence, 1000, PacketOutcome::Stopped, 1300},
        StopCase{"NotBeforeTheWindowsEnd",
                 5000,
                 {},
                 PacketOutcome::AcceptedBySilence,
                 1000,
                 PacketOutcome::AcceptedBySilence,
                 3000}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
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
  EXPECT_FALSE(f.replies.Owes()) << "no answer is owed for a packet whose fate is unknown";
}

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

// A device that goes while an owed answer is awaited at the end: the boot ROM starting the
// loader; the packet stays accepted by silence.
TEST(SendPacket, DeviceLeavingDuringTheFinalWait) {
  SendPacketFixture f;
  Bytes packet = kEndPacketSent;
  ASSERT_EQ(f.Send(packet), PacketOutcome::AcceptedBySilence);
  f.port.readFails = true;
  EXPECT_EQ(f.AwaitOwed(), PacketOutcome::GoneAfterSending);
  EXPECT_EQ(f.clock.Now(), 1000u);
}

TEST(SendPacket, NoLinkRejectsWithoutWritingButStamps) {
  FakeClock clock;
  ReplyLedger replies;
  Bytes packet = {0xFE, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(SendPacket(nullptr, packet, PacketRef{}, replies, clock), PacketOutcome::Rejected);
  EXPECT_EQ(packet[12], 0x82);
  EXPECT_EQ(packet[13], 0xD2);
}

TEST(SendPacket, ClosedLinkRejectsWithoutWriting) {
  SendPacketFixture f;
  f.link->Close();
  Bytes packet = kEndPacketSent;
  EXPECT_EQ(f.Send(packet), PacketOutcome::Rejected);
  EXPECT_TRUE(f.port.writes.empty());
}

}  // namespace
}  // namespace vintrel
