#include "cli/WireTrace.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "console/OutputStream.h"
#include "cli/EndNotes.h"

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
    : path_(path), start_(std::chrono::steady_clock::now()) {
  OutputStream opened = OpenOutputStream(path, forbidden);
  forbidden_ = opened.Forbidden;
  waitsForReader_ = opened.WaitsForReader;
  if (!opened.Writer) {
    if (!forbidden_) error_ = "cannot write the trace file " + path + ": " + opened.Error;
    return;
  }
  queue_ = std::make_unique<OutputQueue>(std::move(opened.Writer), kBound);
  // A trace cut off by a full disk says so itself, to whoever reads it later.
  queue_->SetFailureNote("# vintrel-cli: the trace is cut off here: ");
  const std::time_t now = std::time(nullptr);
  char when[64] = "";
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  queue_->Put(std::string("# vintrel-cli wire trace, begun ") + when +
                  "\n"
                  "# seconds since then, port, packet, event; bytes in hex below their event\n",
              2);
}

void TraceFile::OnFirstDrop(std::function<void()> dropping) {
  const std::lock_guard lock(mutex_);
  onFirstDrop_ = std::move(dropping);
}

void TraceFile::Record(std::string_view port, std::string_view packet, std::string_view what,
                       std::span<const std::uint8_t> bytes) {
  if (!queue_) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string text;
  std::uint64_t lines = 1;
  char head[64];
  std::snprintf(head, sizeof head, "%12.6f ", seconds);
  text += head;
  const auto padded = [&text](std::string_view field, std::size_t width) {
    text += field;
    if (field.size() < width) text.append(width - field.size(), ' ');
    text += ' ';
  };
  padded(port, 8);
  padded(packet, 20);
  text += what;
  text += '\n';
  for (std::size_t row = 0; row < bytes.size(); row += kBytesPerRow) {
    char cell[40];
    std::snprintf(cell, sizeof cell, "%13s%04zX ", "", row);
    text += cell;
    for (std::size_t i = row; i < bytes.size() && i < row + kBytesPerRow; ++i) {
      std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
      text += cell;
    }
    text += '\n';
    ++lines;
  }
  std::function<void()> tell;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    const std::uint64_t untold = queue_->Untold();
    if (untold > 0) text = "# vintrel-cli: " + DroppedLinesNote(untold) + "\n" + text;
    if (!queue_->Put(std::move(text), lines, untold) && !dropping_ && queue_->Loss().Dropped > 0) {
      dropping_ = true;
      tell = onFirstDrop_;
    }
  }
  if (tell) tell();
}

void TraceFile::Close() {
  if (!queue_) return;
  const std::lock_guard lock(mutex_);
  closed_ = true;
  if (const std::uint64_t untold = queue_->Untold(); untold > 0) {
    queue_->Put("# vintrel-cli: " + DroppedLinesNote(untold) + "\n", 0, untold);
  }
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
