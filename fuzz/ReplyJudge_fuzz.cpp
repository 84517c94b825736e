// SendPacket's judgement of whatever the line delivers, and the wait for an owed answer after
// it: the input scripts a packet, failures of the port, and reply portions that arrive after
// the write at growing moments of a fake clock. Checked against the rule written out here: the
// first byte that comes within the reply window decides (0xAA accepts, anything else rejects)
// and the rest of its portion is ignored; silence accepts and leaves the packet owed, and the
// first byte within its late limit is then its late answer; a failing port is no answer; the
// checksum is stamped whatever happens; the portions after the deciding one stay unread, and
// neither wait outlasts its window or late limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/PacketRef.h"
#include "engine/ReplyLedger.h"
#include "engine/SendPacket.h"
#include "link/SerialLink.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vintrel::PacketOutcome;

constexpr std::uint32_t kWindowMs = 1000;
constexpr std::size_t kLongestPacket = 1029;

std::uint16_t BitwiseCrc(const std::uint8_t* bytes, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

struct Portion {
  std::uint32_t atMs;  // after the write
  Bytes bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool writeFails = in.ConsumeBool();
  const bool drainFails = in.ConsumeBool();
  const bool readFails = in.ConsumeBool();
  const auto start = in.ConsumeIntegral<std::uint32_t>();  // the tick counter may wrap mid-wait
  Bytes packet = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, kLongestPacket));
  std::vector<Portion> portions;
  std::uint32_t at = 0;
  while (in.remaining_bytes() > 0 && portions.size() < 64) {
    at += in.ConsumeIntegralInRange<std::uint32_t>(0, 400);
    // A portion holds at least one byte: a read that brings nothing is the gap between them.
    auto bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 8));
    if (bytes.empty()) break;
    portions.push_back({at, std::move(bytes)});
  }

  vintrel::test::FakeClock clock(start);
  vintrel::test::FakeSerialPort port(&clock);
  port.writeFails = writeFails;
  port.drainFails = drainFails;
  port.readFails = readFails;
  for (const auto& p : portions) port.ArriveAfterWrite(p.atMs, p.bytes);

  auto link = vintrel::SerialLink::Open(port, "ttyBOOT0", "/dev/ttyBOOT0").Link;
  if (!link) std::abort();
  const Bytes body(packet.begin(), packet.size() >= 2 ? packet.end() - 2 : packet.begin());
  vintrel::ReplyLedger replies;
  const PacketOutcome outcome = vintrel::SendPacket(&*link, packet, vintrel::PacketRef{}, replies, clock);

  // The checksum is in place, high byte first, and nothing else of the packet changed.
  if (packet.size() >= 2) {
    const std::uint16_t crc = BitwiseCrc(body.data(), body.size());
    if (packet[packet.size() - 2] != (crc >> 8) || packet[packet.size() - 1] != (crc & 0xFF)) std::abort();
    if (!std::equal(body.begin(), body.end(), packet.begin())) std::abort();
  }

  // The rule, from the script alone: the first portion within the window decides. A packet
  // the port never took is a lost link; one it took before the device went may have reached
  // the modem; a drain that fails with the device still there is a stall, unless the answer
  // is already in.
  PacketOutcome expected = PacketOutcome::AcceptedBySilence;
  std::optional<std::size_t> decider;
  const bool answerIn = !portions.empty() && portions.front().atMs == 0;
  if (writeFails) {
    expected = PacketOutcome::LinkFailed;
  } else if (readFails) {
    expected = PacketOutcome::GoneAfterSending;
  } else if (drainFails && !answerIn) {
    expected = PacketOutcome::LinkFailed;
  } else {
    for (std::size_t i = 0; i < portions.size() && portions[i].atMs <= kWindowMs; ++i) {
      decider = i;
      expected = portions[i].bytes.front() == 0xAA ? PacketOutcome::Accepted : PacketOutcome::Rejected;
      break;
    }
  }
  if (outcome != expected) std::abort();

  if (expected != PacketOutcome::LinkFailed && expected != PacketOutcome::GoneAfterSending) {
    // Bytes after the deciding portion are the next packet's; those of it after its first
    // byte are dropped.
    Bytes rest;
    for (std::size_t i = decider ? *decider + 1 : 0; i < portions.size(); ++i) {
      if (decider || portions[i].atMs > kWindowMs)
        rest.insert(rest.end(), portions[i].bytes.begin(), portions[i].bytes.end());
    }
    if (port.Unread() != rest) std::abort();
    // Never longer than the window plus one slice of waiting.
    if (clock.Now() - start > kWindowMs + vintrel::kReplySliceMs) std::abort();
    if (replies.Owes() != (expected == PacketOutcome::AcceptedBySilence)) std::abort();

    // The wait for what is owed: the first portion within the late limit answers the packet
    // late; without one, silence still accepts. Nothing owed: no wait at all; a rejection
    // already found stands.
    const std::uint32_t before = clock.Now();
    const PacketOutcome atEnd = vintrel::AwaitOwedAnswers(&*link, replies, clock);
    PacketOutcome expectedAtEnd =
        expected == PacketOutcome::Rejected ? PacketOutcome::EarlierRejected : PacketOutcome::Accepted;
    std::optional<std::size_t> late;
    if (expected == PacketOutcome::AcceptedBySilence) {
      expectedAtEnd = PacketOutcome::AcceptedBySilence;
      for (std::size_t i = 0; i < portions.size(); ++i) {
        if (portions[i].atMs <= kWindowMs) continue;
        if (portions[i].atMs <= vintrel::kLateLimitMs) {
          late = i;
          expectedAtEnd = portions[i].bytes.front() == 0xAA ? PacketOutcome::Accepted : PacketOutcome::EarlierRejected;
        }
        break;
      }
    }
    if (atEnd != expectedAtEnd) std::abort();
    if ((atEnd == PacketOutcome::EarlierRejected) != replies.Rejected().has_value()) std::abort();
    if (replies.Rejected() && replies.Rejected()->Packet.Bytes != packet) std::abort();
    if (late) {
      Bytes after;
      for (std::size_t i = *late + 1; i < portions.size(); ++i) {
        after.insert(after.end(), portions[i].bytes.begin(), portions[i].bytes.end());
      }
      if (port.Unread() != after) std::abort();
    } else if (port.Unread() != rest) {
      std::abort();
    }
    if (expected != PacketOutcome::AcceptedBySilence && clock.Now() != before) std::abort();
    if (clock.Now() - before > vintrel::kLateLimitMs + vintrel::kReplySliceMs) std::abort();
  }
  return 0;
}
