#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "engine/LoadEvents.h"

namespace vintrel {

// Where a log goes: one entry per call (CR LF inside splits it into lines; an empty entry is an
// empty line).
using LogSink = std::function<void(std::string_view entry)>;

// The log of a load as the user reads it, in the window and on vintrel-cli's standard error
// alike: each event that the log shows becomes its entries, in the order of the events. The
// request's LogPackets (from LoadStarting) adds a line for every data packet. A port failure
// has no line of its own: the front end shows it in its box (PortFailureBoxOf). A load stopped
// because the modem went silent has none either: the front end that asked for that policy
// says so in its own words.
class LoadLog final : public LoadEvents {
 public:
  explicit LoadLog(LogSink sink) : sink_(std::move(sink)) {}

  void LoadStarting(const LoadRequest& request) override;
  void LoaderRefused(LoaderRefusal why, std::string_view path) override;
  void LoaderRecognised() override;
  void LoaderRecordRead(int index, const LoaderBlock& record) override;
  void LoaderTableRead(const BlockTable& table) override;
  void PortOpening(std::string_view devicePath) override;
  void BlockStarting(int index, const LoaderBlock& block, const BlockProgress& progress) override;
  void DataPacketStarting(const PacketRef& ref, std::uint32_t address) override;
  void BlockDataSent(int block, std::uint32_t dataPackets) override;
  void Stopped(const LoadStop& stop) override;
  void Finished() override;

 private:
  LogSink sink_;
  bool logPackets_ = false;
};

}  // namespace vintrel
