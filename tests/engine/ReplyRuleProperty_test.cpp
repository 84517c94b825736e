// The reply rule against a randomised modem over a fake line and clock: thousands of packets in
// random schedules, at no real-time cost. The modem is written from the protocol, not from the
// program: it reads the packets in order and answers each with one byte, 0xAA or a rejection,
// at once or up to 1.5 s after the packet was written, never before its previous answer; or it
// stays silent on a packet, adds a stray byte (never 0xAA) or a doubled 0xAA to an answer, or
// hangs up after it has said all it had to say. Whatever it does:
//   1. the load ends "finished" only when the modem rejected none of the packets it was sent;
//   2. where it answered every packet, on time or late, and sent nothing else, a rejection is
//      reported for exactly the first packet it rejected, shown as that packet was sent, and a
//      load that it did not reject ends finished.
// Set VINTREL_PROPERTY_SEED to repeat a run; a failure names its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/HexDump.h"
#include "engine/LoadCommand.h"
#include "engine/LoadRequest.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "support/RecordingObserver.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using test::FakeClock;
using test::FakeSerialPort;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kAckByte = 0xAA;
constexpr std::uint32_t kOnTimeMs = 990;   // latest on-time answer, after the write
constexpr std::uint32_t kLatestMs = 1500;  // latest late answer, after the write

// How one run's modem may misbehave.
struct Profile {
  double reject = 0;  // per packet
  double late = 0;
  double silent = 0;
  double stray = 0;
  double doubled = 0;
  double hangUp = 0;  // per packet
  [[nodiscard]] bool Clean() const { return silent == 0 && stray == 0 && doubled == 0 && hangUp == 0; }
};

// The modem: answers are scheduled when a packet is written, from the dice and its own past.
class RandomModem : public FakeSerialPort {
 public:
  RandomModem(FakeClock* clock, std::mt19937& dice, Profile profile)
      : FakeSerialPort(clock), clock_(*clock), dice_(dice), profile_(profile) {}

  std::vector<bool> rejected;   // by write order: the modem's own verdict
  bool silentSoFar = false;     // it left a packet unanswered
  std::size_t lateAnswers = 0;  // after the packet's wait had run out

  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    if (Gone()) return LinkStatus::Failed;
    const std::uint32_t now = clock_.Now();
    if (Roll(profile_.hangUp)) {
      // It has said everything it owed before it goes; this packet gets no answer.
      hangUpAt_ = std::max(lastAnswerAt_, now);
      rejected.push_back(false);
      return FakeSerialPort::Write(bytes, timeoutMs);
    }
    if (Roll(profile_.silent)) {
      silentSoFar = true;
      rejected.push_back(false);
      return FakeSerialPort::Write(bytes, timeoutMs);
    }
    const bool reject = Roll(profile_.reject);
    rejected.push_back(reject);
    const std::uint32_t delay = Roll(profile_.late) ? Between(kReplyWaitMs + 1, kLatestMs) : Between(0, kOnTimeMs);
    const std::uint32_t at = std::max(lastAnswerAt_, now + delay);
    lastAnswerAt_ = at;
    if (at - now > kReplyWaitMs) ++lateAnswers;
    Bytes answer{reject ? static_cast<std::uint8_t>(Between(0, 0xA9)) : kAckByte};
    // A doubled acknowledgement is only one byte too many while nothing else is awaited: in the
    // packet's own window, after every earlier packet had its answer.
    if (!silentSoFar && at - now <= kOnTimeMs && Roll(profile_.doubled)) answer.push_back(answer.front());
    if (Roll(profile_.stray)) answer.push_back(static_cast<std::uint8_t>(Between(0, 0xA9)));
    ArriveAfterWrite(at - now, answer);
    return FakeSerialPort::Write(bytes, timeoutMs);
  }
  ReadResult ReadAvailable(std::span<std::uint8_t> buffer) override {
    const ReadResult read = FakeSerialPort::ReadAvailable(buffer);
    if (read.Count == 0 && Gone()) return {LinkStatus::Failed, 0};
    return read;
  }
  WaitResult WaitReadable(std::uint32_t timeoutMs) override {
    if (Gone() && Unread().empty()) return WaitResult::Failed;
    return FakeSerialPort::WaitReadable(timeoutMs);
  }

 private:
  [[nodiscard]] bool Gone() const { return hangUpAt_ && clock_.Now() >= *hangUpAt_; }
  bool Roll(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(dice_) < p; }
  std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(dice_);
  }

  FakeClock& clock_;
  std::mt19937& dice_;
  Profile profile_;
  std::uint32_t lastAnswerAt_ = 0;
  std::optional<std::uint32_t> hangUpAt_;
};

std::uint32_t BaseSeed() {
  if (const char* seed = std::getenv("VINTREL_PROPERTY_SEED"))
    return static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10));
  return 20261214;
}

TEST(ReplyRuleProperty, FinishedOnlyWithoutRejectionAndEveryRejectionItsOwnPacket) {
  const std::uint32_t base = BaseSeed();
  constexpr int kRuns = 1500;
  std::size_t packets = 0, cleanRejections = 0, lateAnswers = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::uint32_t seed = base + static_cast<std::uint32_t>(run);
    SCOPED_TRACE("VINTREL_PROPERTY_SEED=" + std::to_string(seed) + " (run " + std::to_string(run) + ")");
    std::mt19937 dice(seed);
    const auto chance = [&](double high) { return std::uniform_real_distribution<double>(0, high)(dice); };

    std::vector<test::BlockRecord> blocks;
    const int blockCount = std::uniform_int_distribution<int>(1, 3)(dice);
    for (int k = 0; k < blockCount; ++k) {
      blocks.push_back({static_cast<std::uint32_t>(k + 1), std::uniform_int_distribution<std::uint32_t>(0, 12000)(dice),
                        0x10000u * static_cast<std::uint32_t>(k + 1), 0});
    }
    Profile profile;
    profile.reject = chance(0.08);
    profile.late = chance(0.4);
    if (std::bernoulli_distribution(0.5)(dice)) {
      profile.silent = chance(0.15);
      profile.stray = chance(0.2);
      profile.doubled = chance(0.3);
      profile.hangUp = chance(0.05);
    }

    const test::TempFile file("boot.bin", test::MakeImage(blocks).bytes);
    LoadRequest request;
    request.LoaderPath = file.Path();
    request.Port = RequestedPort{"ttyUSB0", "/dev/ttyUSB0", "ttyUSB0 - Boot Modem [BOOT_3G]"};
    FakeClock clock;
    RandomModem modem(&clock, dice, profile);
    test::RecordingObserver observer;
    const LoadOutcome outcome = LoadCommand(request, modem, clock, observer);
    packets += modem.writes.size();
    lateAnswers += modem.lateAnswers;

    const auto firstRejected = std::find(modem.rejected.begin(), modem.rejected.end(), true);
    const bool modemRejected = firstRejected != modem.rejected.end();
    if (outcome == LoadOutcome::Finished) {
      ASSERT_FALSE(modemRejected) << "finished, though the modem rejected packet "
                                  << (firstRejected - modem.rejected.begin());
    }
    if (!profile.Clean()) continue;
    if (!modemRejected) {
      ASSERT_EQ(outcome, LoadOutcome::Finished);
      continue;
    }
    ++cleanRejections;
    ASSERT_EQ(outcome, LoadOutcome::Rejected);
    const auto index = static_cast<std::size_t>(firstRejected - modem.rejected.begin());
    ASSERT_GE(observer.log.size(), 2u);
    EXPECT_EQ(observer.log.back(), HexDump(modem.writes[index])) << "the rejection shows packet " << index;
    const std::uint8_t start = modem.writes[index][0];
    const char* line = start == 0xFE ? "Модем отверг пакет заголовка. Образ пакета:"
                       : start == 0xDA ? "Модем отверг пакет данных. Образ пакета:"
                                       : "Модем отверг пакет конца данных. Образ пакета:";
    ASSERT_EQ(observer.log[observer.log.size() - 2], line);
  }
  RecordProperty("packets", std::to_string(packets));
  RecordProperty("late_answers", std::to_string(lateAnswers));
  RecordProperty("clean_rejections", std::to_string(cleanRejections));
  // The schedules reached what they are for.
  EXPECT_GT(packets, 10000u);
  EXPECT_GT(cleanRejections, 50u);
  EXPECT_GT(lateAnswers, 1000u);
}

}  // namespace
}  // namespace vintrel
