#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/FileIdentity.h"
#include "cli/OutputQueue.h"
#include "engine/LoadEvents.h"
#include "link/ForwardingSerialPort.h"

namespace vintrel::cli {

// A plain text record of everything that went over the wire, for a maintainer to read: each
// line has the seconds since the trace began, the port, the packet the bytes belong to and what
// happened; bytes follow in rows of sixteen. Shared by all the modems of one run. Written by a
// thread of its own, as standard output is: a reader that does not keep up (a pipe, a FIFO
// whose reader has not come yet) costs trace lines, counted and said in the trace where they
// are missing, never a packet; a failed write is said at once by the queue's watcher.
class TraceFile {
 public:
  // A data packet's record is about 4.6 KiB: a queue of some two hundred packets, which a
  // file on any disk takes as fast as a modem loads.
  static constexpr std::size_t kBound = std::size_t{1} << 20;

  // Opens (truncates) the file without waiting for anything, unless it is `forbidden` (the
  // loader, through any link): that one is neither truncated nor written, and Forbidden() says
  // so. Ok() and Error() say how the open went.
  TraceFile(const std::string& path, const std::optional<FileIdentity>& forbidden);
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  [[nodiscard]] bool Ok() const { return queue_ != nullptr; }
  [[nodiscard]] const std::string& Error() const { return error_; }
  [[nodiscard]] bool Forbidden() const { return forbidden_; }
  // The file as the user named it.
  [[nodiscard]] const std::string& Path() const { return path_; }
  // A FIFO that nobody read when the trace began.
  [[nodiscard]] bool WaitsForReader() const { return waitsForReader_; }

  // Never waits. Lines that find no room are dropped and counted; the first time, `dropping`
  // is called (on the caller's thread).
  void Record(std::string_view port, std::string_view packet, std::string_view what,
              std::span<const std::uint8_t> bytes = {});
  void OnFirstDrop(std::function<void()> dropping);

  // No more records: the lines dropped and not yet told are told in the trace itself, if it
  // takes them. Then the queue is drained and asked what was lost like any other output.
  void Close();
  [[nodiscard]] OutputQueue& Queue() { return *queue_; }

 private:
  const std::string path_;
  std::mutex mutex_;  // records in time order, and one at a time into the queue
  std::unique_ptr<OutputQueue> queue_;
  std::string error_;
  bool forbidden_ = false;
  bool waitsForReader_ = false;
  bool closed_ = false;
  bool dropping_ = false;
  std::function<void()> onFirstDrop_;
  std::chrono::steady_clock::time_point start_;
};

// "block 0 header", "block 1 data #12", "block 1 end #13".
[[nodiscard]] std::string PacketLabel(const PacketRef& ref);

// A serial port that writes every call and every byte through it into a trace. It owns the
// port it wraps, so that it can go wherever that port would go (a load session takes it).
class TracingSerialPort : public ForwardingSerialPort {
 public:
  TracingSerialPort(std::unique_ptr<SerialPort> inner, TraceFile& trace, std::string portName)
      : ForwardingSerialPort(std::move(inner)), trace_(trace), portName_(std::move(portName)) {}

  // The packet that the following bytes belong to; "-" before the first.
  void SetPacket(std::string label) { packet_ = std::move(label); }
  // A line of its own about the current packet (the verdict on it, an answer that came late,
  // bytes that answer nothing), with bytes below it when given.
  void Note(std::string_view what, std::span<const std::uint8_t> bytes = {}) {
    trace_.Record(portName_, packet_, what, bytes);
  }

  [[nodiscard]] PortResult Open(const std::string& devicePath) override;
  [[nodiscard]] PortResult Configure(const LineSettings& settings) override;
  [[nodiscard]] LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override;
  [[nodiscard]] LinkStatus Drain(std::uint32_t timeoutMs) override;
  [[nodiscard]] ReadResult ReadAvailable(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] WaitResult WaitReadable(std::uint32_t timeoutMs) override;
  void Close() override;

 private:
  TraceFile& trace_;
  std::string portName_;
  std::string packet_ = "-";
};

}  // namespace vintrel::cli
