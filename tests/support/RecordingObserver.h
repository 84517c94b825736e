#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/LoadObserver.h"

namespace vintrel::test {

// Records what a load reports, with the window's rules for the progress bar. Boxes count as
// closed at once; the packet events go on to `events` when one is given.
class RecordingObserver : public LoadObserver {
 public:
  void Log(std::string_view entry) override { log.emplace_back(entry); }
  void ProgressPosition(int position) override {
    progressPosition = position < 0 ? 0 : (position > progressMax ? progressMax : position);
  }
  void ProgressMax(int maximum) override {
    progressMax = maximum < 0 ? 0 : maximum;
    if (progressPosition > progressMax) progressPosition = progressMax;
  }
  void ProgressStep(int amount) override { ProgressPosition(progressPosition + amount); }
  Box Message(std::string_view text, std::string_view details) override {
    messages.emplace_back(text);
    messageDetails.emplace_back(details);
    return Box::Closed;
  }
  void Ended(const LoadEnd& end) override { ends.push_back(end); }

  void TransferStarting(const BlockTable& table) override {
    if (events != nullptr) events->TransferStarting(table);
  }
  void BlockStarting(int index, const LoaderBlock& block) override {
    if (events != nullptr) events->BlockStarting(index, block);
  }
  void PacketSending(const vintrel::PacketRef& ref) override {
    if (events != nullptr) events->PacketSending(ref);
  }
  void PacketDone(const vintrel::PacketRef& ref, PacketOutcome outcome, std::span<const std::uint8_t> packet) override {
    if (events != nullptr) events->PacketDone(ref, outcome, packet);
  }
  void AnsweredLate(const vintrel::PacketRef& ref, PacketOutcome answer, std::uint32_t afterMs,
                    std::span<const std::uint8_t> packet) override {
    if (events != nullptr) events->AnsweredLate(ref, answer, afterMs, packet);
  }
  void InputIgnored(std::span<const std::uint8_t> bytes) override {
    if (events != nullptr) events->InputIgnored(bytes);
  }

  std::vector<std::string> log;
  int progressPosition = 0;
  int progressMax = 100;
  std::vector<std::string> messages;
  std::vector<std::string> messageDetails;  // one per message, "" when none
  std::vector<LoadEnd> ends;
  LoadEvents* events = nullptr;
};

}  // namespace vintrel::test
