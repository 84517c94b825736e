#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/LoadRequest.h"
#include "engine/LoaderImage.h"
#include "engine/PacketRef.h"
#include "engine/SendPacket.h"
#include "link/SerialLink.h"

namespace vintrel {

// Why a loader file is not loaded; only one that is there and is no loader is worth a word.
enum class LoaderRefusal { NoPath, NoFile, NotALoader };

// A port that could not be used, as the load tried it.
struct FailedPort {
  RequestedPort Port;      // as the request named it
  std::string DevicePath;  // the device that was (or would have been) opened
  PortStep Step = PortStep::Open;
  PortResult Result;  // the system's reason and its advice; empty for an unusable name
};

// How far the current block has gone out: the data packets begun, and the block bytes they carry.
struct BlockProgress {
  int Block = 0;
  std::uint32_t Packets = 0;
  std::uint32_t TotalPackets = 0;
  std::uint64_t Bytes = 0;
  std::uint64_t TotalBytes = 0;
};

// Why a load ended before its last packet was taken.
struct LoadStop {
  enum class Reason {
    User,        // a stop was requested
    WentSilent,  // the request's silence policy ended it: the modem stopped answering
    LinkLost,    // the port went away or stopped taking bytes at Packet
    Rejected,    // the modem rejected Packet
  };
  Reason Why = Reason::User;
  // LinkLost, Rejected: the packet it ended on. WentSilent: the first of the unanswered run.
  PacketRef Packet;
  std::span<const std::uint8_t> Bytes;  // Rejected: the packet as sent, checksum included
  int SilentRun = 0;                    // WentSilent: the packets left unanswered in a row
  // Rejected, where the timing could not tell which packet the answer was for: the others it
  // may have been, as sent, oldest first.
  struct OtherPacket {
    PacketRef Packet;
    std::span<const std::uint8_t> Bytes;
  };
  std::vector<OtherPacket> OrPackets;
  // Rejected: how long after the packet was written the rejection came, and whether that was
  // after its wait had ended.
  std::uint32_t AnsweredAfterMs = 0;
  bool AnsweredLate = false;
};

// Why a packet will get no answer any more.
enum class NoAnswer {
  LaterAnswered,  // a later packet's answer came first, and the modem answers in order
  TooLate,        // nothing came within the late limit
};

// What a load reports, in its own terms, on the thread that runs it and in the order things
// happen; a front end turns it into text, counters or a trace. The defaults do nothing.
class LoadEvents {
 public:
  virtual ~LoadEvents() = default;
  // The first report: what the load was asked to do.
  virtual void LoadStarting(const LoadRequest& /*request*/) {}

  // The loader file, before any port is touched: either refused, or recognised, its records
  // read one by one (a file that ends among them throws IoError there), and its table complete.
  virtual void LoaderRefused(LoaderRefusal /*why*/, std::string_view /*path*/) {}
  virtual void LoaderRecognised() {}
  virtual void LoaderRecordRead(int /*index*/, const LoaderBlock& /*record*/) {}
  virtual void LoaderTableRead(const BlockTable& /*table*/) {}

  // The requested port's device is opened next; or it could not be, and the load ends.
  virtual void PortOpening(std::string_view /*devicePath*/) {}
  virtual void PortFailed(const FailedPort& /*failure*/) {}

  // The port is open and the loader file open again; the blocks go out next.
  virtual void TransferStarting(const BlockTable& /*table*/) {}
  // A block's header goes out next; the progress holds its totals.
  virtual void BlockStarting(int /*index*/, const LoaderBlock& /*block*/, const BlockProgress& /*progress*/) {}
  // A data packet carrying the block's bytes from `address` on is read from the file and sent
  // next (unless a stop comes first); the progress counts it.
  virtual void DataPacketStarting(const PacketRef& /*ref*/, std::uint32_t /*address*/) {}
  virtual void Progress(const BlockProgress& /*progress*/) {}
  // Right before the packet goes to the port: every byte written and read until PacketDone
  // belongs to it.
  virtual void PacketSending(const PacketRef& /*ref*/) {}
  // The packet as sent (checksum included) and how the modem took it.
  virtual void PacketDone(const PacketRef& /*ref*/, PacketOutcome /*outcome*/,
                          std::span<const std::uint8_t> /*packet*/) {}
  // A packet reported done by silence (AcceptedBySilence: its window ran out, or an older
  // packet's late answer ended its wait) got its answer after all, afterMs after it was sent: Accepted, or Rejected, which ends the load on that packet. The packet
  // as sent. It comes among the events of a later packet, or after the last one.
  virtual void AnsweredLate(const PacketRef& /*ref*/, PacketOutcome /*answer*/, std::uint32_t /*afterMs*/,
                            std::span<const std::uint8_t> /*packet*/) {}
  // A packet that silence had accepted will not be answered any more; it stays accepted.
  virtual void Unanswered(const PacketRef& /*ref*/, NoAnswer /*why*/) {}
  // Bytes that answer no packet (the rest of a read after the answers in it, or input that was
  // waiting before a packet was written); they change nothing.
  virtual void InputIgnored(std::span<const std::uint8_t> /*bytes*/) {}
  // Every data packet of the block went out; its end packet follows.
  virtual void BlockDataSent(int /*block*/, std::uint32_t /*dataPackets*/) {}

  // The last report of a transfer that began: stopped before its end, or finished (every block
  // sent and every answer owed judged).
  virtual void Stopped(const LoadStop& /*stop*/) {}
  virtual void Finished() {}
};

}  // namespace vintrel
