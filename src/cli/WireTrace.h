#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/FileIdentity.h"
#include "engine/LoadEvents.h"
#include "link/ForwardingSerialPort.h"

namespace vintrel::cli {

// A plain text record of everything that went over the wire, for a maintainer to read: each
// line has the seconds since the trace began, the port, the packet the bytes belong to and what
// happened; bytes follow in rows of sixteen. Shared by all the modems of one run.
class TraceFile {
 public:
  // Opens (truncates) the file, unless it is `forbidden` (the loader, through any link): that
  // one is neither truncated nor written, and Forbidden() says so. Ok() and Error() say how
  // the open went.
  TraceFile(const std::string& path, const std::optional<FileIdentity>& forbidden);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  [[nodiscard]] bool Ok() const { return file_ != nullptr; }
  [[nodiscard]] const std::string& Error() const { return error_; }
  [[nodiscard]] bool Forbidden() const { return forbidden_; }

  void Record(std::string_view port, std::string_view packet, std::string_view what,
              std::span<const std::uint8_t> bytes = {});

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string error_;
  bool forbidden_ = false;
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
