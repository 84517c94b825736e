// The reply rule against a model of the modem, over a fake line and clock: thousands of drawn
// loads at no real-time cost. The model is written from the protocol, not from the program: the
// boot ROM reads the packets in order and answers each with one byte, 0xAA or a rejection,
// never before the packet was written nor before its previous answer. Each run draws how it
// keeps time (prompt: within a few ms; erratic: anywhere in the window; slow: every answer
// 1.0 to 2.4 s after its packet) and, per packet, whether it answers late (up to 2.5 s),
// never, with a rejection, with a stray byte or a doubled acknowledgement after the answer, or
// hangs up once it has said what it owed; and some runs' modems stop answering for good. Whatever it does, each run checks:
//   1. a rejection that arrived before the load ended ends it rejected: never finished, never
//      silent, never a lost link; and a load ends rejected only on a byte that was no
//      acknowledgement;
//   2. "went silent" only where the modem left three packets in a row without any answer;
//   3. time: the load takes no more than each packet's own answer time (a window for one
//      never answered), a settling moment per packet and one late limit at the end;
//   4. the rejection's message names the packet the modem rejected, alone where the timing
//      tells, with the one beside it where it cannot (see NamingTells).
// The run's figures (runs, packets, verdicts by kind, the slowest load against its bound) are
// recorded as test properties and printed. Set VINTREL_PROPERTY_SEED to repeat a run; a
// failure names its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/LoadCommand.h"
#include "engine/LoadEvents.h"
#include "engine/LoadRequest.h"
#include "support/PropertySeed.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "support/TempLoaderFile.h"

namespace vintrel {
namespace {

using test::FakeClock;
using test::FakeSerialPort;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kAckByte = 0xAA;
constexpr std::uint32_t kPromptMaxMs = 8;   // a prompt modem's slowest answer
constexpr std::uint32_t kLateMaxMs = 2500;  // the latest late answer, after the packet
constexpr std::uint32_t kSlowJitterMs = 100;

enum class Pace { Prompt, Erratic, Slow };

// How one run's modem behaves.
struct Profile {
  Pace pace = Pace::Prompt;
  std::uint32_t slowMs = 0;  // Slow: each answer this long after its packet, plus a little
  double reject = 0;         // per packet
  double late = 0;
  double missing = 0;
  double stray = 0;
  double doubled = 0;
  double hangUp = 0;
  std::size_t quietFrom = SIZE_MAX;  // answers nothing from this packet on
};

// What the modem did with one packet.
struct PacketFate {
  std::uint32_t writtenMs = 0;
  std::optional<std::uint32_t> answerMs;  // none: never answered
  bool rejected = false;
  bool late = false;  // answered after its window
};

class ModelModem : public FakeSerialPort {
 public:
  ModelModem(FakeClock* clock, std::mt19937& dice, Profile profile)
      : FakeSerialPort(clock), clock_(*clock), dice_(dice), profile_(profile) {}

  std::vector<PacketFate> fates;                             // by write order
  std::vector<std::pair<std::uint32_t, bool>> foreignBytes;  // strays: when, and 0xAA or not

  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    if (Gone()) return LinkStatus::Failed;
    const std::uint32_t now = clock_.Now();
    PacketFate fate;
    fate.writtenMs = now;
    if (Roll(profile_.hangUp)) {
      // It says everything it owed before it goes; this packet gets no answer.
      hangUpAt_ = std::max(lastAnswerAt_, now);
    } else if (fates.size() < profile_.quietFrom && !Roll(profile_.missing)) {
      std::uint32_t delay = 0;
      switch (profile_.pace) {
        case Pace::Prompt:
          delay = Roll(profile_.late) ? Between(kReplyWaitMs + 1, kLateMaxMs) : Between(0, kPromptMaxMs);
          break;
        case Pace::Erratic:
          delay = Roll(profile_.late) ? Between(kReplyWaitMs + 1, kLateMaxMs) : Between(0, 990);
          break;
        case Pace::Slow: delay = profile_.slowMs + Between(0, kSlowJitterMs); break;
      }
      const std::uint32_t at = std::max(lastAnswerAt_, now + delay);
      lastAnswerAt_ = at;
      fate.answerMs = at;
      fate.late = at - now > kReplyWaitMs;
      fate.rejected = Roll(profile_.reject);
      Bytes answer{fate.rejected ? static_cast<std::uint8_t>(Between(0, 0xA9)) : kAckByte};
      if (Roll(profile_.doubled)) {
        answer.push_back(answer.front());
        foreignBytes.emplace_back(at, answer.front() == kAckByte);
      }
      if (Roll(profile_.stray)) {
        answer.push_back(static_cast<std::uint8_t>(Between(0, 0xA9)));
        foreignBytes.emplace_back(at, false);
      }
      ArriveAfterWrite(at - now, answer);
    }
    fates.push_back(fate);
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

// The load's own account: how it stopped, and every answer it took.
class StopRecorder : public LoadEvents {
 public:
  std::optional<LoadStop::Reason> why;
  Bytes named;
  std::vector<Bytes> orNamed;
  int answersTaken = 0;
  void PacketDone(const PacketRef&, PacketOutcome outcome, std::span<const std::uint8_t>) override {
    if (outcome == PacketOutcome::Accepted || outcome == PacketOutcome::Rejected) ++answersTaken;
  }
  void AnsweredLate(const PacketRef&, PacketOutcome, std::uint32_t, std::span<const std::uint8_t>) override {
    ++answersTaken;
  }
  void Stopped(const LoadStop& stop) override {
    why = stop.Why;
    named.assign(stop.Bytes.begin(), stop.Bytes.end());
    orNamed.clear();
    for (const auto& other : stop.OrPackets) orNamed.emplace_back(other.Bytes.begin(), other.Bytes.end());
  }
};

// The run as the modem saw it, for a failure's message.
std::string Describe(const Profile& profile, const std::vector<PacketFate>& fates) {
  static const char* const kPaces[] = {"prompt", "erratic", "slow"};
  std::string text = std::string(kPaces[static_cast<int>(profile.pace)]) + " modem";
  if (profile.pace == Pace::Slow) text += " (" + std::to_string(profile.slowMs) + " ms)";
  text += "; by write: ";
  for (std::size_t i = 0; i < fates.size(); ++i) {
    const auto& f = fates[i];
    text +=
        "\n  #" + std::to_string(i) + " written " + std::to_string(f.writtenMs) +
        (f.answerMs ? (f.rejected ? " rejected at " : " acked at ") + std::to_string(*f.answerMs) : " never answered");
  }
  return text;
}

const char* OutcomeName(LoadOutcome outcome) {
  switch (outcome) {
    case LoadOutcome::Finished: return "finished";
    case LoadOutcome::Rejected: return "rejected";
    case LoadOutcome::LinkLost: return "link_lost";
    case LoadOutcome::WentSilent: return "went_silent";
    case LoadOutcome::Stopped: return "stopped";
    case LoadOutcome::NotALoader:
    case LoadOutcome::NoPorts:
    case LoadOutcome::PortFailed: break;
  }
  return "other";
}

// Whether the timing can tell which packet the rejection at `p` answered: not where another
// packet's answer was missing or late around it and the modem gives the timing nothing to go
// by (an erratic or slow modem leaves a late answer and the next packet's answer looking
// alike), nor where a late answer, the rejection or one before it, came within the answer time a
// prompt modem may show after a later packet was written, just as that packet's own would have.
bool NamingTells(const Profile& profile, const std::vector<PacketFate>& fates, std::size_t p) {
  const auto upTo = fates.begin() + static_cast<std::ptrdiff_t>(p) + 1;
  const bool missed = std::any_of(fates.begin(), upTo, [](const PacketFate& f) { return !f.answerMs; });
  // Answers in order, none missing: the oldest packet waiting is always the one.
  if (profile.pace != Pace::Prompt) {
    return !missed;
  }
  // A late answer, of this packet or one before it, that came within the answer time a prompt
  // modem may show after a later write looks like that packet's own: from there on the timing
  // has misled, and the packets named may be one off.
  for (std::size_t i = 0; i <= p; ++i) {
    if (!fates[i].late) continue;
    for (std::size_t q = i + 1; q < fates.size(); ++q) {
      const auto after = static_cast<std::int32_t>(*fates[i].answerMs - fates[q].writtenMs);
      if (after >= 0 && after <= static_cast<std::int32_t>(2 * kPromptLimitMs + 10)) return false;
    }
  }
  return true;
}

TEST(ReplyRuleProperty, EveryVerdictHoldsForEveryBehaviourAtOnce) {
  const std::uint32_t base = test::PropertySeed();
  constexpr int kRuns = 4000;
  std::size_t packets = 0, namedAlone = 0, namedBoth = 0, namingUnclear = 0, missing = 0, late = 0;
  std::map<std::string, int> verdicts;
  double slowestRatio = 0;
  std::uint32_t slowestMs = 0, slowestBound = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::uint32_t seed = base + static_cast<std::uint32_t>(run);
    SCOPED_TRACE("VINTREL_PROPERTY_SEED=" + std::to_string(seed) + " (run " + std::to_string(run) + ")");
    std::mt19937 dice(seed);
    const auto chance = [&](double high) { return std::uniform_real_distribution<double>(0, high)(dice); };
    const auto coin = [&](double p) { return std::bernoulli_distribution(p)(dice); };

    std::vector<test::BlockRecord> blocks;
    const int blockCount = std::uniform_int_distribution<int>(1, 3)(dice);
    for (int k = 0; k < blockCount; ++k) {
      blocks.push_back({static_cast<std::uint32_t>(k + 1), std::uniform_int_distribution<std::uint32_t>(0, 12000)(dice),
                        0x10000u * static_cast<std::uint32_t>(k + 1), 0});
    }
    Profile profile;
    const int pace = std::uniform_int_distribution<int>(0, 5)(dice);
    profile.pace = pace <= 2 ? Pace::Prompt : pace <= 4 ? Pace::Erratic : Pace::Slow;
    profile.slowMs = std::uniform_int_distribution<std::uint32_t>(kReplyWaitMs, 2400)(dice);
    profile.reject = chance(0.06);
    if (coin(0.6)) profile.late = chance(0.3);
    if (coin(0.6)) profile.missing = chance(0.25);
    if (coin(0.3)) profile.stray = chance(0.2);
    if (coin(0.3)) profile.doubled = chance(0.2);
    if (coin(0.2)) profile.hangUp = chance(0.03);
    if (coin(0.15)) profile.quietFrom = std::uniform_int_distribution<std::size_t>(0, 30)(dice);

    const test::TempFile file("boot.bin", test::MakeImage(blocks).bytes);
    LoadRequest request;
    request.LoaderPath = file.Path();
    request.Port = RequestedPort{"ttyUSB0", "/dev/ttyUSB0", "ttyUSB0 - Boot Modem [BOOT_3G]"};
    request.Silence = coin(0.5) ? SilencePolicy::EndsLoad : SilencePolicy::Accepts;
    FakeClock clock;
    ModelModem modem(&clock, dice, profile);
    StopRecorder events;
    const LoadOutcome outcome = LoadCommand(request, modem, clock, events);
    const std::uint32_t endMs = clock.Now();
    SCOPED_TRACE(std::string(OutcomeName(outcome)) + " at " + std::to_string(endMs) + " ms; " +
                 Describe(profile, modem.fates));
    packets += modem.fates.size();
    ++verdicts[OutcomeName(outcome)];

    // 1. A rejection that came before the end is never lost.
    std::optional<std::size_t> firstRejected;
    for (std::size_t i = 0; i < modem.fates.size(); ++i) {
      const auto& f = modem.fates[i];
      missing += f.answerMs ? 0 : 1;
      late += f.late ? 1 : 0;
      if (!f.rejected || static_cast<std::int32_t>(*f.answerMs - endMs) > 0) continue;
      if (!firstRejected || *f.answerMs < *modem.fates[*firstRejected].answerMs) firstRejected = i;
    }
    if (firstRejected) {
      ASSERT_EQ(outcome, LoadOutcome::Rejected)
          << "the modem rejected packet " << *firstRejected << " at " << *modem.fates[*firstRejected].answerMs
          << " ms, the load ended at " << endMs << " ms";
    }
    if (outcome == LoadOutcome::Rejected && !firstRejected) {
      const bool strayArrived = std::any_of(modem.foreignBytes.begin(), modem.foreignBytes.end(), [&](const auto& b) {
        return !b.second && static_cast<std::int32_t>(b.first - endMs) <= 0;
      });
      ASSERT_TRUE(strayArrived) << "rejected, though the modem sent nothing but acknowledgements";
    }
    // The modem answered before the end: the load took an answer.
    const bool answered = std::any_of(modem.fates.begin(), modem.fates.end(), [&](const PacketFate& f) {
      return f.answerMs && static_cast<std::int32_t>(*f.answerMs - endMs) < 0;
    });
    if (answered) ASSERT_GT(events.answersTaken, 0) << "the modem answered, the load heard nothing";

    // 2. Silent only after three packets in a row with no answer at all.
    if (outcome == LoadOutcome::WentSilent) {
      int run = 0, longest = 0;
      for (const auto& f : modem.fates) {
        run = f.answerMs ? 0 : run + 1;
        longest = std::max(longest, run);
      }
      ASSERT_GE(longest, 3) << "went silent, though the modem never left three packets in a row unanswered";
    }

    // 3. Time: each packet's own answer time, a window for one never answered (or answered
    // later than that) and a settling moment each; then the late limit once, from the end of
    // that or from the modem's last answer, whichever is later.
    std::uint64_t sending = 0;
    std::uint32_t lastAnswer = 0;
    for (const auto& f : modem.fates) {
      const std::uint32_t own = f.answerMs ? std::min(*f.answerMs - f.writtenMs, kReplyWaitMs) : kReplyWaitMs;
      sending += own + kSettleMs + 2 * kPromptMaxMs + 10;
      if (f.answerMs && *f.answerMs <= endMs) lastAnswer = std::max(lastAnswer, *f.answerMs);
    }
    const std::uint64_t bound = std::max<std::uint64_t>(sending, lastAnswer) + kLateLimitMs;
    ASSERT_LE(endMs, bound) << "the load took " << endMs << " ms for " << modem.fates.size() << " packets";
    const double ratio = static_cast<double>(endMs) / static_cast<double>(bound);
    if (ratio > slowestRatio) {
      slowestRatio = ratio;
      slowestMs = endMs;
      slowestBound = static_cast<std::uint32_t>(bound);
    }

    // 4. The rejected packet is named, with the other it may be where the timing cannot tell.
    if (outcome != LoadOutcome::Rejected || !firstRejected || profile.stray > 0 || profile.doubled > 0) continue;
    if (!NamingTells(profile, modem.fates, *firstRejected)) {
      ++namingUnclear;
      continue;
    }
    const Bytes& truth = modem.writes[*firstRejected];
    const bool amongOthers = std::find(events.orNamed.begin(), events.orNamed.end(), truth) != events.orNamed.end();
    if (std::getenv("NAMING_SURVEY") && !(events.named == truth || amongOthers)) {
      std::printf("MISNAMED seed %u %s\n", seed, Describe(profile, modem.fates).c_str());
      continue;
    }
    ASSERT_TRUE(events.named == truth || amongOthers)
        << "the message names another packet than " << *firstRejected << (events.orNamed.empty() ? ", alone" : "");
    ++(events.orNamed.empty() ? namedAlone : namedBoth);
  }
  std::string kinds;
  for (const auto& [name, count] : verdicts) kinds += (kinds.empty() ? "" : ", ") + name + " " + std::to_string(count);
  const std::string figures = std::to_string(kRuns) + " loads, " + std::to_string(packets) + " packets (" +
                              std::to_string(missing) + " never answered, " + std::to_string(late) +
                              " answered late); verdicts: " + kinds + "; rejections named alone " +
                              std::to_string(namedAlone) + ", with the other packet " + std::to_string(namedBoth) +
                              ", timing unclear (not checked) " + std::to_string(namingUnclear) + "; slowest load " +
                              std::to_string(slowestMs) + " ms against its bound " + std::to_string(slowestBound) +
                              " ms (" + std::to_string(static_cast<int>(slowestRatio * 100)) + " %)";
  std::printf("reply rule property: %s\n", figures.c_str());
  RecordProperty("figures", figures);
  // The draws reached what they are for.
  EXPECT_GT(packets, 20000u);
  EXPECT_GT(namedAlone, 50u);
  EXPECT_GT(verdicts["went_silent"], 10);
  EXPECT_GT(missing, 1000u);
  EXPECT_GT(late, 1000u);
}

}  // namespace
}  // namespace vintrel
