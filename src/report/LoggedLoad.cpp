#include "report/LoggedLoad.h"

namespace vintrel {

void LoggedLoad::LoadStarting(const LoadRequest& request) {
  log_.LoadStarting(request);
  next_.LoadStarting(request);
}

void LoggedLoad::LoaderRefused(LoaderRefusal why, std::string_view path) {
  log_.LoaderRefused(why, path);
  next_.LoaderRefused(why, path);
}

void LoggedLoad::LoaderRecognised() {
  log_.LoaderRecognised();
  next_.LoaderRecognised();
}

void LoggedLoad::LoaderRecordRead(int index, const LoaderBlock& record) {
  log_.LoaderRecordRead(index, record);
  next_.LoaderRecordRead(index, record);
}

void LoggedLoad::LoaderTableRead(const BlockTable& table) {
  log_.LoaderTableRead(table);
  next_.LoaderTableRead(table);
}

void LoggedLoad::PortOpening(std::string_view devicePath) {
  log_.PortOpening(devicePath);
  next_.PortOpening(devicePath);
}

void LoggedLoad::PortFailed(const FailedPort& failure) { next_.PortFailed(failure); }

void LoggedLoad::TransferStarting(const BlockTable& table) { next_.TransferStarting(table); }

void LoggedLoad::BlockStarting(int index, const LoaderBlock& block, const BlockProgress& progress) {
  log_.BlockStarting(index, block, progress);
  next_.BlockStarting(index, block, progress);
}

void LoggedLoad::DataPacketStarting(const PacketRef& ref, std::uint32_t address) {
  log_.DataPacketStarting(ref, address);
  next_.DataPacketStarting(ref, address);
}

void LoggedLoad::Progress(const BlockProgress& progress) { next_.Progress(progress); }

void LoggedLoad::PacketSending(const PacketRef& ref) { next_.PacketSending(ref); }

void LoggedLoad::PacketDone(const PacketRef& ref, PacketOutcome outcome, std::span<const std::uint8_t> packet) {
  next_.PacketDone(ref, outcome, packet);
}

void LoggedLoad::AnsweredLate(const PacketRef& ref, PacketOutcome answer, std::uint32_t afterMs,
                              std::span<const std::uint8_t> packet) {
  next_.AnsweredLate(ref, answer, afterMs, packet);
}

void LoggedLoad::Unanswered(const PacketRef& ref, NoAnswer why) { next_.Unanswered(ref, why); }

void LoggedLoad::InputIgnored(std::span<const std::uint8_t> bytes) { next_.InputIgnored(bytes); }

void LoggedLoad::BlockDataSent(int block, std::uint32_t dataPackets) {
  log_.BlockDataSent(block, dataPackets);
  next_.BlockDataSent(block, dataPackets);
}

void LoggedLoad::Stopped(const LoadStop& stop) {
  log_.Stopped(stop);
  next_.Stopped(stop);
}

void LoggedLoad::Finished() {
  log_.Finished();
  next_.Finished();
}

LoadObserver::Box LoggedLoad::ShowPortFailure(const FailedPort& failure) { return next_.ShowPortFailure(failure); }

void LoggedLoad::Ended(const LoadEnd& end) { next_.Ended(end); }

}  // namespace vintrel
