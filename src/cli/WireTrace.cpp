#include "cli/WireTrace.h"

#include <ctime>

namespace vintrel::cli {
namespace {

constexpr std::size_t kBytesPerRow = 16;

std::string Plural(std::size_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

std::string Status(LinkStatus status) { return status == LinkStatus::Ok ? "ok" : "FAILED"; }

std::string Status(const PortResult& result) { return result.Ok ? "ok" : "FAILED: " + result.Reason; }

}  // namespace

TraceFile::TraceFile(const std::string& path, const std::optional<FileIdentity>& forbidden)
    : start_(std::chrono::steady_clock::now()) {
  const OutputFile opened = OpenOutputFile(path, forbidden);
  file_ = opened.File;
  forbidden_ = opened.Forbidden;
  if (file_ == nullptr) {
    if (!forbidden_) error_ = "cannot write the trace file " + path + ": " + opened.Error;
    return;
  }
  const std::time_t now = std::time(nullptr);
  char when[64] = "";
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  std::fprintf(file_,
               "# vintrel-cli wire trace, begun %s\n"
               "# seconds since then, port, packet, event; bytes in hex below their event\n",
               when);
  std::fflush(file_);
}

TraceFile::~TraceFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void TraceFile::Record(std::string_view port, std::string_view packet, std::string_view what,
                       std::span<const std::uint8_t> bytes) {
  if (file_ == nullptr) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::lock_guard lock(mutex_);
  std::fprintf(file_, "%12.6f %-8.*s %-20.*s %.*s\n", seconds, static_cast<int>(port.size()), port.data(),
               static_cast<int>(packet.size()), packet.data(), static_cast<int>(what.size()), what.data());
  for (std::size_t row = 0; row < bytes.size(); row += kBytesPerRow) {
    std::fprintf(file_, "%13s%04zX ", "", row);
    for (std::size_t i = row; i < bytes.size() && i < row + kBytesPerRow; ++i) std::fprintf(file_, " %02X", bytes[i]);
    std::fputc('\n', file_);
  }
  // Flushed line by line: a trace is most wanted after a crash or a hang.
  std::fflush(file_);
}

std::string PacketLabel(const PacketRef& ref) {
  std::string label = "block " + std::to_string(ref.Block);
  switch (ref.Kind) {
    case PacketKind::Header: return label + " header";
    case PacketKind::Data: return label + " data #" + std::to_string(ref.Number);
    case PacketKind::End: return label + " end #" + std::to_string(ref.Number);
  }
  return label;
}

PortResult TracingSerialPort::Open(const std::string& devicePath) {
  packet_ = "-";
  auto result = Inner().Open(devicePath);  // not const: returned by move
  trace_.Record(portName_, packet_, "open " + devicePath + ": " + Status(result));
  return result;
}

PortResult TracingSerialPort::Configure(const LineSettings& settings) {
  auto result = Inner().Configure(settings);  // not const: returned by move
  trace_.Record(portName_, packet_,
                "configure " + std::to_string(settings.BaudRate) + " baud, " + std::to_string(settings.DataBits) +
                    (settings.Parity == LineParity::None  ? "N"
                     : settings.Parity == LineParity::Odd ? "O"
                                                          : "E") +
                    std::to_string(settings.StopBits) + (settings.RaiseDtr ? ", DTR" : "") +
                    (settings.RaiseRts ? ", RTS" : "") + ": " + Status(result));
  return result;
}

LinkStatus TracingSerialPort::Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
  const auto status = Inner().Write(bytes, timeoutMs);
  trace_.Record(portName_, packet_, "wrote " + Plural(bytes.size(), "byte") + ": " + Status(status), bytes);
  return status;
}

LinkStatus TracingSerialPort::Drain(std::uint32_t timeoutMs) {
  const auto status = Inner().Drain(timeoutMs);
  trace_.Record(portName_, packet_, "drained: " + Status(status));
  return status;
}

ReadResult TracingSerialPort::ReadAvailable(std::span<std::uint8_t> buffer) {
  const auto result = Inner().ReadAvailable(buffer);
  // Empty reads come by the hundred while a silent modem is awaited; only bytes and failures count.
  if (result.Status == LinkStatus::Failed) {
    trace_.Record(portName_, packet_, "read FAILED");
  } else if (result.Count > 0) {
    trace_.Record(portName_, packet_, "read " + Plural(result.Count, "byte"), buffer.first(result.Count));
  }
  return result;
}

WaitResult TracingSerialPort::WaitReadable(std::uint32_t timeoutMs) {
  const auto result = Inner().WaitReadable(timeoutMs);
  if (result == WaitResult::Failed) trace_.Record(portName_, packet_, "wait for input FAILED");
  return result;
}

void TracingSerialPort::Close() {
  const bool wasOpen = Inner().IsOpen();
  Inner().Close();
  packet_ = "-";
  if (wasOpen) trace_.Record(portName_, packet_, "closed");
}

}  // namespace vintrel::cli
