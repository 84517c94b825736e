#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "engine/PacketRef.h"

namespace vintrel {

class LoadEvents;

// The longest the modem may think about a packet; silence after that counts as acceptance.
inline constexpr std::uint32_t kReplyWaitMs = 1000;
// How late an answer may still come: up to this long after its packet was written, or after
// the answer before it, whichever is later. Past that the packet counts as never answered.
inline constexpr std::uint32_t kLateLimitMs = 3000;
// How long a packet's wait goes on for its own answer after a byte that went to an older
// packet (longer for a modem whose answer time is known), before the next packet goes out.
inline constexpr std::uint32_t kSettleMs = 20;
// A modem is prompt when its bytes all came within this time after the packet just written.
inline constexpr std::uint32_t kPromptLimitMs = 100;

// Which packet each byte from the modem answers. The boot ROM answers every packet with one
// byte, in the order of the packets, some time after the packet was written; it may also
// answer late (after the packet's window ran out and the next one went out) or not at all.
// What the program sees is when each byte arrived against when each packet was written, and
// that decides:
//  - a byte can only answer a packet written before it came, and never one whose late limit
//    has passed; answers come in order, so when a packet is answered every older packet still
//    waiting is one the modem left unanswered;
//  - a byte that only one packet can own is that packet's;
//  - a byte alone in its read, that came within the modem's own answer time after the packet
//    being awaited was written, answers that packet, once the modem has shown it answers
//    promptly (its bytes keep coming a few milliseconds after each write while no packet's
//    window has run out, which late answers do not): the older packets were left unanswered;
//  - any other byte goes to the oldest packet it can answer (a late answer), and when it is a
//    rejection the other packets it could have answered are named beside it.
// Every byte that could answer a packet is taken as an answer, so a rejection is never
// dropped. Where an answer may have gone to a later packet than its own (the timing misled, a
// late answer that happened to come just then; or a doubled acknowledgement among several
// answers in one read), that packet's own answer may still come: a byte that no packet can own
// is then taken for it, and a rejection names the packet before it as well.
class ReplyLedger {
 public:
  struct SentPacket {
    PacketRef Ref;
    std::vector<std::uint8_t> Bytes;  // as sent, checksum included
    std::uint32_t WrittenMs = 0;      // tick when its reply wait began
    bool WindowRanOut = false;        // its whole window passed without its answer
  };
  // The packet a rejection was given to, and the other packets it may have been for where the
  // timing could not tell them apart, oldest first.
  struct Rejection {
    SentPacket Packet;
    std::vector<SentPacket> Others;
    std::uint32_t AfterMs = 0;  // after the packet was written
    bool Late = false;          // after its wait had ended
  };

  explicit ReplyLedger(LoadEvents* events = nullptr) : events_(events) {}

  // The packet went out (its drain is done) at nowMs; its answer is awaited from now on.
  void Written(const PacketRef& ref, std::span<const std::uint8_t> packet, std::uint32_t nowMs);
  // The bytes of one read, read at nowMs, given to the packets they answer; the rest are
  // ignored. Nothing more is taken once a rejection is found.
  void Read(std::span<const std::uint8_t> bytes, std::uint32_t nowMs);
  // The awaited packet's wait ends without its own answer (its window ran out, or an older
  // packet's late answer came and the next packet may go): its answer is owed from now on.
  void StopAwaiting(bool windowRanOut = false);
  // Packets whose late limit has passed by nowMs count as never answered.
  void Expire(std::uint32_t nowMs);

  // The awaited packet's own answer, once it came: true for the acknowledgement.
  [[nodiscard]] std::optional<bool> CurrentAnswer() const { return currentAnswer_; }
  // When the awaited packet's wait may end without its answer: set once an older packet's
  // late answer came during it.
  [[nodiscard]] std::optional<std::uint32_t> MoveOnAtMs() const { return moveOnAt_; }
  [[nodiscard]] const std::optional<Rejection>& Rejected() const { return rejected_; }
  [[nodiscard]] bool Owes() const { return !owed_.empty(); }
  [[nodiscard]] std::size_t OwedCount() const { return owed_.size(); }
  // When the oldest owed packet's late limit runs out.
  [[nodiscard]] std::optional<std::uint32_t> OldestDeadlineMs() const;
  // An answer may have been given to a later packet than its own (by its timing, or a read
  // that brought several answers, one perhaps a doubled acknowledgement): the later packet's
  // own answer may yet come. Soon: until when the modem would answer at its usual pace, worth
  // waiting for before the next packet goes. Late: until the late limit after the modem's last
  // answer, which the end of the load waits for. Nothing when none may come.
  [[nodiscard]] std::optional<std::uint32_t> DisplacedAnswerSoonMs() const;
  [[nodiscard]] std::optional<std::uint32_t> DisplacedAnswerLateMs() const;
  // Forgets a displaced answer whose time has passed by nowMs.
  void ForgetDisplaced(std::uint32_t nowMs);
  // Packets the modem never answered: left behind by a later answer, or past the late limit.
  [[nodiscard]] std::uint64_t UnansweredCount() const { return unanswered_; }

 private:
  // As many answers may have gone to later packets than their own.
  void Displaced(std::uint32_t count);
  // Drops the owed packets whose limit lies before nowMs.
  void ExpirePast(std::uint32_t nowMs);
  [[nodiscard]] bool Prompt() const;
  [[nodiscard]] std::uint32_t AnswerTimeMs() const;
  [[nodiscard]] std::uint32_t Deadline(const SentPacket& packet) const;
  void Unanswered(const SentPacket& packet, bool laterAnswered);
  void Answered(SentPacket packet, std::uint8_t answer, std::uint32_t nowMs, bool late, std::vector<SentPacket> others);
  // One byte; false once nothing more can be given to a packet.
  bool Give(std::uint8_t answer, std::uint32_t nowMs, bool aloneInRead, bool firstOfRead);

  LoadEvents* events_;
  std::deque<SentPacket> owed_;
  std::optional<SentPacket> current_;  // awaited, its own answer not come yet
  std::optional<bool> currentAnswer_;
  std::optional<std::uint32_t> moveOnAt_;
  std::optional<Rejection> rejected_;
  std::optional<SentPacket> lastAnswered_;
  std::optional<std::uint32_t> lastAnswerMs_;
  std::uint32_t displaced_ = 0;  // answers that may have been given to a later packet
  std::uint64_t unanswered_ = 0;
  // When the latest reads brought bytes, after the write of the packet then awaited, while no
  // packet's window had run out unanswered: a ring.
  std::array<std::uint32_t, 16> answerTimes_{};
  std::size_t answerTimeCount_ = 0;
};

}  // namespace vintrel
