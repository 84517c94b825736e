#pragma once

#include "report/LoadLog.h"
#include "session/LoadObserver.h"

namespace vintrel {

// A front end's observer with the load's log in front of it: every report writes its log
// entries to the sink first, then goes on to the front end, which keeps its own uses of the
// events (a bar, counters, a trace) and decides how to show a port failure. It must outlive
// the load session it is given to, and so must the front end's observer.
class LoggedLoad final : public LoadObserver {
 public:
  LoggedLoad(LoadObserver& next, LogSink sink) : next_(next), log_(std::move(sink)) {}

  void LoadStarting(const LoadRequest& request) override;
  void LoaderRefused(LoaderRefusal why, std::string_view path) override;
  void LoaderRecognised() override;
  void LoaderRecordRead(int index, const LoaderBlock& record) override;
  void LoaderTableRead(const BlockTable& table) override;
  void PortOpening(std::string_view devicePath) override;
  void PortFailed(const FailedPort& failure) override;
  void TransferStarting(const BlockTable& table) override;
  void BlockStarting(int index, const LoaderBlock& block, const BlockProgress& progress) override;
  void DataPacketStarting(const PacketRef& ref, std::uint32_t address) override;
  void Progress(const BlockProgress& progress) override;
  void PacketSending(const PacketRef& ref) override;
  void PacketDone(const PacketRef& ref, PacketOutcome outcome, std::span<const std::uint8_t> packet) override;
  void AnsweredLate(const PacketRef& ref, PacketOutcome answer, std::uint32_t afterMs,
                    std::span<const std::uint8_t> packet) override;
  void Unanswered(const PacketRef& ref, NoAnswer why) override;
  void InputIgnored(std::span<const std::uint8_t> bytes) override;
  void BlockDataSent(int block, std::uint32_t dataPackets) override;
  void Stopped(const LoadStop& stop) override;
  void Finished() override;
  [[nodiscard]] Box ShowPortFailure(const FailedPort& failure) override;
  void Ended(const LoadEnd& end) override;

 private:
  LoadObserver& next_;
  LoadLog log_;
};

}  // namespace vintrel
