#include "engine/ReplyLedger.h"

#include <algorithm>
#include <utility>

#include "engine/LoadEvents.h"
#include "engine/Packets.h"

namespace vintrel {
namespace {

// Tick counts wrap: one moment is after another when the unsigned difference, taken as signed,
// is not negative. Every span here is far below 2^31 ms.
[[nodiscard]] bool NotBefore(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }
[[nodiscard]] std::uint32_t LaterOf(std::uint32_t a, std::uint32_t b) { return NotBefore(a, b) ? a : b; }

}  // namespace

void ReplyLedger::Written(const PacketRef& ref, std::span<const std::uint8_t> packet, std::uint32_t nowMs) {
  StopAwaiting();
  current_ = SentPacket{ref, std::vector<std::uint8_t>(packet.begin(), packet.end()), nowMs};
  currentAnswer_.reset();
  moveOnAt_.reset();
}

void ReplyLedger::StopAwaiting(bool windowRanOut) {
  if (current_) {
    current_->WindowRanOut = windowRanOut;
    owed_.push_back(std::move(*current_));
  }
  current_.reset();
  moveOnAt_.reset();
}

std::uint32_t ReplyLedger::Deadline(const SentPacket& packet) const {
  // The modem answers in order: it cannot be expected to answer a packet before the answer
  // before it, so a slow modem's queue of packets is not counted as silence.
  const std::uint32_t from = lastAnswerMs_ ? LaterOf(packet.WrittenMs, *lastAnswerMs_) : packet.WrittenMs;
  return from + kLateLimitMs;
}

std::optional<std::uint32_t> ReplyLedger::OldestDeadlineMs() const {
  if (owed_.empty()) return std::nullopt;
  return Deadline(owed_.front());
}

void ReplyLedger::Expire(std::uint32_t nowMs) { ExpirePast(nowMs + 1); }

void ReplyLedger::ExpirePast(std::uint32_t nowMs) {
  // A byte read right at the limit still counts; one read after it does not.
  while (!owed_.empty() && !NotBefore(Deadline(owed_.front()), nowMs)) {
    Unanswered(owed_.front(), false);
    owed_.pop_front();
  }
}

bool ReplyLedger::Prompt() const {
  constexpr std::size_t kEnough = 4;
  if (answerTimeCount_ < kEnough) return false;
  const auto used = std::min(answerTimeCount_, answerTimes_.size());
  return *std::max_element(answerTimes_.begin(), answerTimes_.begin() + static_cast<std::ptrdiff_t>(used)) <=
         kPromptLimitMs;
}

std::uint32_t ReplyLedger::AnswerTimeMs() const {
  // Twice the slowest of its recent bytes, and a little for the scheduler.
  const auto used = std::min(answerTimeCount_, answerTimes_.size());
  const std::uint32_t slowest =
      used == 0 ? 0 : *std::max_element(answerTimes_.begin(), answerTimes_.begin() + static_cast<std::ptrdiff_t>(used));
  return 2 * slowest + 10;
}

std::optional<std::uint32_t> ReplyLedger::DisplacedAnswerSoonMs() const {
  if (displaced_ == 0 || !lastAnswerMs_) return std::nullopt;
  return *lastAnswerMs_ + std::max(kSettleMs, Prompt() ? AnswerTimeMs() : 0);
}

std::optional<std::uint32_t> ReplyLedger::DisplacedAnswerLateMs() const {
  if (displaced_ == 0 || !lastAnswerMs_) return std::nullopt;
  // Once one packet holds another's answer, every later one may: the record stays one answer
  // ahead of the modem for as long as it keeps answering.
  return *lastAnswerMs_ + kLateLimitMs;
}

void ReplyLedger::ForgetDisplaced(std::uint32_t nowMs) {
  if (const auto until = DisplacedAnswerLateMs(); until && NotBefore(nowMs, *until)) displaced_ = 0;
}

void ReplyLedger::Displaced(std::uint32_t count) {
  constexpr std::uint32_t kMostDisplaced = 4;
  displaced_ = std::min(displaced_ + count, kMostDisplaced);
}

void ReplyLedger::Unanswered(const SentPacket& packet, bool laterAnswered) {
  ++unanswered_;
  if (events_ != nullptr) {
    events_->Unanswered(packet.Ref, laterAnswered ? NoAnswer::LaterAnswered : NoAnswer::TooLate);
  }
}

void ReplyLedger::Answered(SentPacket packet, std::uint8_t answer, std::uint32_t nowMs, bool late,
                           std::vector<SentPacket> others) {
  lastAnswerMs_ = nowMs;
  const bool accepted = answer == kAck;
  // Unsigned difference, like the wait itself: a wrap of the tick counter changes nothing.
  const std::uint32_t afterMs = nowMs - packet.WrittenMs;
  if (late && events_ != nullptr) {
    events_->AnsweredLate(packet.Ref, accepted ? PacketOutcome::Accepted : PacketOutcome::Rejected, afterMs,
                          packet.Bytes);
  }
  if (!accepted) {
    // The packet answered before it may have been given this one's answer, and this its own.
    if (displaced_ > 0 && lastAnswered_ && others.empty()) others.push_back(*lastAnswered_);
    rejected_ = Rejection{packet, std::move(others), afterMs, late};
  }
  lastAnswered_ = std::move(packet);
}

bool ReplyLedger::Give(std::uint8_t answer, std::uint32_t nowMs, bool aloneInRead, bool firstOfRead) {
  const std::size_t owners = owed_.size() + (current_ ? 1 : 0);
  if (owners == 0) {
    // This may be the answer of a packet that was given another's: a rejection counts.
    ForgetDisplaced(nowMs);
    if (displaced_ == 0 || !firstOfRead || !lastAnswered_) return false;
    --displaced_;
    lastAnswerMs_ = nowMs;
    if (answer != kAck) {
      rejected_ = Rejection{*lastAnswered_, {}, nowMs - lastAnswered_->WrittenMs, true};
    }
    return true;
  }

  if (owed_.empty()) {
    // Only the awaited packet can own it.
    currentAnswer_ = answer == kAck;
    SentPacket packet = std::move(*current_);
    current_.reset();
    Answered(std::move(packet), answer, nowMs, false, {});
    return true;
  }

  if (current_ && aloneInRead && Prompt() && nowMs - current_->WrittenMs <= AnswerTimeMs()) {
    // It came as the modem answers the packet just written: the older ones were left
    // unanswered, and their real answers, if the timing misled, may yet come.
    for (const auto& packet : owed_) Unanswered(packet, true);
    currentAnswer_ = answer == kAck;
    SentPacket packet = std::move(*current_);
    current_.reset();
    const auto skipped = static_cast<std::uint32_t>(owed_.size());
    owed_.clear();
    Answered(std::move(packet), answer, nowMs, false, {});
    Displaced(skipped);
    return true;
  }

  // The oldest packet it can answer: a late answer. Any later one could have been its owner.
  SentPacket packet = std::move(owed_.front());
  owed_.pop_front();
  std::vector<SentPacket> others;
  if (answer != kAck) {
    others.assign(owed_.begin(), owed_.end());
    if (current_) others.push_back(*current_);
  }
  Answered(std::move(packet), answer, nowMs, true, std::move(others));
  // The awaited packet's own answer should follow soon; if not, the next packet goes.
  if (current_ && !moveOnAt_) moveOnAt_ = nowMs + std::max(kSettleMs, Prompt() ? AnswerTimeMs() : 0);
  return true;
}

void ReplyLedger::Read(std::span<const std::uint8_t> bytes, std::uint32_t nowMs) {
  ExpirePast(nowMs);
  // How soon after a write the modem's bytes come: a modem that answers the packet it was just
  // sent keeps to a few milliseconds; late answers fall anywhere in the window. Noted after
  // this read is judged, which it must not sway.
  // A modem slower than the window answers each packet just after the next one is written, as
  // if it were prompt: a packet whose window ran out unanswered keeps its bytes out of this.
  std::optional<std::uint32_t> sinceWrite;
  const bool windowsKept =
      std::none_of(owed_.begin(), owed_.end(), [](const SentPacket& packet) { return packet.WindowRanOut; });
  if (current_ && windowsKept && !bytes.empty() && nowMs - current_->WrittenMs <= kReplyWaitMs) {
    sinceWrite = nowMs - current_->WrittenMs;
  }
  std::size_t taken = 0;
  while (taken < bytes.size() && !rejected_) {
    if (!Give(bytes[taken], nowMs, bytes.size() == 1, taken == 0)) break;
    ++taken;
  }
  // Several answers in one read: one of them may have been a doubled acknowledgement, and the
  // last packet given one may still have its own to come.
  if (taken >= 2 && !rejected_) Displaced(1);
  if (taken < bytes.size() && events_ != nullptr) events_->InputIgnored(bytes.subspan(taken));
  if (sinceWrite) {
    answerTimes_[answerTimeCount_ % answerTimes_.size()] = *sinceWrite;
    ++answerTimeCount_;
  }
}

}  // namespace vintrel
