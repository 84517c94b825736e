#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/PacketRef.h"
#include "engine/Packets.h"
#include "engine/ReplyLedger.h"
#include "engine/SendPacket.h"
#include "link/SerialLink.h"
#include "linux/PosixSerialPort.h"
#include "linux/SteadyClock.h"
#include "support/BootRomSimulator.h"
#include "engine/LoadRequest.h"
#include "support/RecordingObserver.h"
#include "support/RedirectedSerialPort.h"

namespace vintrel {
namespace {

using test::BootRomSimulator;
using test::SimAction;
using test::SimScript;
using Bytes = std::vector<std::uint8_t>;

// The program's whole path to the modem: requested port, SerialLink, termios port, pty, simulator.
class OverPty {
 public:
  explicit OverPty(SimScript script) : sim(std::move(script)), redirected(port, "/dev/ttyBOOT0", sim.StartOnNewPty()) {
    link = SerialLink::Open(redirected, "ttyBOOT0", "/dev/ttyBOOT0").Link;
  }
  PacketOutcome Send(std::span<std::uint8_t> packet) {
    return SendPacket(link ? &*link : nullptr, packet, PacketRef{}, replies, clock);
  }

  BootRomSimulator sim;
  PosixSerialPort port;
  test::RedirectedSerialPort redirected;
  test::RecordingObserver observer;
  SteadyClock clock;
  ReplyLedger replies;
  std::optional<SerialLink> link;
};

HeaderPacket Header(std::uint32_t size) {
  HeaderPacket h = NewHeaderPacket();
  FillHeader(h, 1, size, 0x30000);
  return h;
}

struct ExchangeCase {
  const char* name;
  SimScript script;
  std::vector<PacketOutcome> outcomes;  // for a header and then empty-block end packets
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, Outcomes) {
  const auto& c = GetParam();
  OverPty line(c.script);
  ASSERT_TRUE(line.link) << (line.observer.messages.empty() ? "" : line.observer.messages[0]);
  for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
    HeaderPacket header = Header(0);
    EndPacket end = NewEndPacket();
    NumberPacket(end, 1);
    const auto outcome = i % 2 == 0 ? line.Send(header) : line.Send(end);
    EXPECT_EQ(outcome, c.outcomes[i]) << "packet " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ExchangeTest,
    ::testing::Values(
        ExchangeCase{"Ack", {}, {PacketOutcome::Accepted, PacketOutcome::Accepted}},
        ExchangeCase{
            "Reject", SimScript().At(1, SimAction::Reject), {PacketOutcome::Accepted, PacketOutcome::Rejected}},
        ExchangeCase{"GarbageBeforeAck", SimScript().At(0, SimAction::GarbageThenAck), {PacketOutcome::Rejected}},
        // A byte that trails the answer and comes once the next packet is out cannot be told
        // from that packet's answer.
        ExchangeCase{
            "SplitReply", SimScript().At(0, SimAction::SplitReply), {PacketOutcome::Accepted, PacketOutcome::Rejected}},
        // In the same read as the answer it is one byte too many, and changes nothing.
        ExchangeCase{"StrayAfterTheAck",
                     SimScript().At(0, SimAction::AckThenStray).At(1, SimAction::DoubledAck),
                     {PacketOutcome::Accepted, PacketOutcome::Accepted, PacketOutcome::Accepted}},
        // The silent packet is owed an answer, and the next packet's reply is taken for it:
        // the modem's answers are matched in order, and the second packet is owed in its turn.
        ExchangeCase{"Silent",
                     SimScript().At(0, SimAction::Silent),
                     {PacketOutcome::AcceptedBySilence, PacketOutcome::AcceptedBySilence}},
        // A late answer is the late packet's; the next packet's own follows it.
        ExchangeCase{"LateAck",
                     SimScript().At(0, SimAction::Ack).After(0, std::chrono::milliseconds(1200)),
                     {PacketOutcome::AcceptedBySilence, PacketOutcome::Accepted}},
        ExchangeCase{"LateRejectIsTheLatePackets",
                     SimScript().At(0, SimAction::Reject).After(0, std::chrono::milliseconds(1200)),
                     {PacketOutcome::AcceptedBySilence, PacketOutcome::EarlierRejected}},
        ExchangeCase{
            "HangUp", SimScript().At(1, SimAction::HangUp), {PacketOutcome::Accepted, PacketOutcome::GoneAfterSending}},
        // The first packet was taken whole before the line went; nothing goes out after it.
        ExchangeCase{"NothingAfterHangUp",
                     SimScript().At(0, SimAction::HangUp),
                     {PacketOutcome::GoneAfterSending, PacketOutcome::LinkFailed}}),
    [](const auto& info) { return std::string(info.param.name); });

// A block long enough for the packet number to wrap, sent the way the Load command will.
TEST(SendPacketOverPty, LongBlockArrivesWhole) {
  OverPty line({});
  ASSERT_TRUE(line.link);
  const std::uint32_t size = 300 * 1024 + 7;
  Bytes block(size);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + i / 1024);

  HeaderPacket header = Header(size);
  ASSERT_EQ(line.Send(header), PacketOutcome::Accepted);
  DataPacket data = NewDataPacket();
  std::uint32_t number = kFirstDataNumber;
  for (std::size_t p = 0; p < size; p += kMaxData, ++number) {
    const std::size_t n = std::min<std::size_t>(kMaxData, size - p);
    auto payload = DataPayload(data, n);
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(p), n, payload.begin());
    NumberPacket(data, number);
    ASSERT_EQ(line.Send(DataPacketBytes(data, n)), PacketOutcome::Accepted) << "data packet " << number;
  }
  EndPacket end = NewEndPacket();
  NumberPacket(end, number);
  ASSERT_EQ(line.Send(end), PacketOutcome::Accepted);

  const auto report = line.sim.Report();
  EXPECT_TRUE(report.ProtocolErrors.empty()) << report.ProtocolErrors.front();
  ASSERT_EQ(report.Blocks.size(), 1u);
  EXPECT_EQ(report.Blocks[0].Size, size);
  EXPECT_EQ(report.Blocks[0].Address, 0x30000u);
  EXPECT_EQ(report.Blocks[0].DataPackets, 301);
  EXPECT_TRUE(report.Blocks[0].Ended);
  EXPECT_EQ(report.Blocks[0].Data, block);
  ASSERT_EQ(report.Packets.size(), 303u);
  EXPECT_EQ(report.Packets[256].Bytes[1], 0x00);  // data packet 256
  EXPECT_EQ(report.Packets[256].Bytes[2], 0xFF);
  EXPECT_EQ(report.Packets[302].Bytes[1], 0x2E);  // end packet 302
  EXPECT_EQ(report.Packets[302].Bytes[2], 0xD1);
}

}  // namespace
}  // namespace vintrel
