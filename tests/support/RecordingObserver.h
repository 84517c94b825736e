#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/LoadLog.h"
#include "report/PortFailureText.h"
#include "session/LoadObserver.h"

namespace vintrel::test {

// Records what a load reports as the window shows it: the log through the shared renderer, the
// port failure's box in the window's words, and the progress bar with the window's rules (the
// current block in KiB, one step per data packet). Boxes count as closed at once; every event
// goes on to `events` when one is given.
class RecordingObserver : public LoadObserver {
 public:
  void LoadStarting(const LoadRequest& request) override {
    log_.LoadStarting(request);
    if (events != nullptr) events->LoadStarting(request);
  }
  void LoaderRefused(LoaderRefusal why, std::string_view path) override {
    log_.LoaderRefused(why, path);
    if (events != nullptr) events->LoaderRefused(why, path);
  }
  void LoaderRecognised() override {
    log_.LoaderRecognised();
    if (events != nullptr) events->LoaderRecognised();
  }
  void LoaderRecordRead(int index, const LoaderBlock& record) override {
    log_.LoaderRecordRead(index, record);
    if (events != nullptr) events->LoaderRecordRead(index, record);
  }
  void LoaderTableRead(const BlockTable& table) override {
    log_.LoaderTableRead(table);
    if (events != nullptr) events->LoaderTableRead(table);
  }
  void PortOpening(std::string_view devicePath) override {
    log_.PortOpening(devicePath);
    if (events != nullptr) events->PortOpening(devicePath);
  }
  void PortFailed(const FailedPort& failure) override {
    const PortFailureBox box = PortFailureBoxOf(failure, retry);
    messages.push_back(box.Text);
    messageDetails.push_back(box.Details);
    if (events != nullptr) events->PortFailed(failure);
  }
  Box ShowPortFailure(const FailedPort&) override { return Box::Closed; }
  void Ended(const LoadEnd& end) override { ends.push_back(end); }

  void TransferStarting(const BlockTable& table) override {
    if (events != nullptr) events->TransferStarting(table);
  }
  void BlockStarting(int index, const LoaderBlock& block, const BlockProgress& progress) override {
    log_.BlockStarting(index, block, progress);
    progressPosition = 0;
    progressMax = static_cast<int>(progress.TotalBytes >> 10);
    if (events != nullptr) events->BlockStarting(index, block, progress);
  }
  void DataPacketStarting(const vintrel::PacketRef& ref, std::uint32_t address) override {
    log_.DataPacketStarting(ref, address);
    if (events != nullptr) events->DataPacketStarting(ref, address);
  }
  void Progress(const BlockProgress& progress) override {
    if (progressPosition < progressMax) ++progressPosition;
    if (events != nullptr) events->Progress(progress);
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
  void Unanswered(const vintrel::PacketRef& ref, NoAnswer why) override {
    if (events != nullptr) events->Unanswered(ref, why);
  }
  void InputIgnored(std::span<const std::uint8_t> bytes) override {
    if (events != nullptr) events->InputIgnored(bytes);
  }
  void BlockDataSent(int block, std::uint32_t dataPackets) override {
    log_.BlockDataSent(block, dataPackets);
    if (events != nullptr) events->BlockDataSent(block, dataPackets);
  }
  void Stopped(const LoadStop& stop) override {
    log_.Stopped(stop);
    if (events != nullptr) events->Stopped(stop);
  }
  void Finished() override {
    log_.Finished();
    if (events != nullptr) events->Finished();
  }

  std::vector<std::string> log;
  int progressPosition = 0;
  int progressMax = 100;
  std::vector<std::string> messages;
  std::vector<std::string> messageDetails;  // one per message, "" when none
  std::vector<LoadEnd> ends;
  LoadEvents* events = nullptr;
  RetryBy retry = RetryBy::WindowButtons;  // whose words the box's advice is in

 private:
  LoadLog log_{[this](std::string_view entry) { log.emplace_back(entry); }};
};

}  // namespace vintrel::test
