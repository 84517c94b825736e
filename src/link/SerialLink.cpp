#include "link/SerialLink.h"

#include <string>
#include <utility>

namespace vintrel {
namespace {

constexpr std::uint32_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

const LinkStatus kNoLink = LinkStatus::Failed;

}  // namespace

bool IsPlainDeviceName(std::string_view portName) {
  return !portName.empty() && portName != "." && portName != ".." && portName.find('/') == std::string_view::npos &&
         portName.find('\\') == std::string_view::npos && portName.find('\0') == std::string_view::npos;
}

std::uint32_t WireTimeMs(std::size_t count) {
  const std::uint64_t bits = static_cast<std::uint64_t>(count) * kBitsPerByte;
  const std::uint64_t baud = kBootLineSettings.BaudRate;
  return static_cast<std::uint32_t>((bits * 1000 + baud - 1) / baud);
}

LinkOpening SerialLink::Open(SerialPort& port, std::string_view portName, const std::string& devicePath) {
  // The name comes from the device source; one that could walk out of the device folder, or
  // none at all, opens nothing.
  if (!IsPlainDeviceName(portName)) return {std::nullopt, {PortStep::UnusableName, PortResult::Failure({})}};
  if (PortResult opened = port.Open(devicePath); !opened.Ok) return {std::nullopt, {PortStep::Open, std::move(opened)}};
  SerialLink link(port);  // from here on every way out closes the port
  if (PortResult configured = port.Configure(kBootLineSettings); !configured.Ok) {
    link.Close();
    return {std::nullopt, {PortStep::Configure, std::move(configured)}};
  }
  return {std::move(link), {}};
}

SerialLink::SerialLink(SerialLink&& other) noexcept : port_(other.port_), unflushed_(other.unflushed_) {
  other.port_ = nullptr;
}

SerialLink& SerialLink::operator=(SerialLink&& other) noexcept {
  if (this != &other) {
    Close();
    port_ = other.port_;
    unflushed_ = other.unflushed_;
    other.port_ = nullptr;
  }
  return *this;
}

SerialLink::~SerialLink() { Close(); }

LinkStatus SerialLink::Write(std::span<const std::uint8_t> bytes) {
  if (port_ == nullptr) return kNoLink;
  unflushed_ += bytes.size();
  return port_->Write(bytes, kLinkStallMs + WireTimeMs(bytes.size()));
}

LinkStatus SerialLink::Flush() {
  if (port_ == nullptr) return kNoLink;
  const auto status = port_->Drain(kLinkStallMs + WireTimeMs(unflushed_));
  unflushed_ = 0;
  return status;
}

ReadResult SerialLink::ReadAvailable(std::span<std::uint8_t> buffer) {
  if (port_ == nullptr) return {kNoLink, 0};
  return port_->ReadAvailable(buffer);
}

WaitResult SerialLink::WaitReadable(std::uint32_t timeoutMs) {
  if (port_ == nullptr) return WaitResult::Failed;
  return port_->WaitReadable(timeoutMs);
}

void SerialLink::Close() {
  if (port_ == nullptr) return;
  port_->Close();
  port_ = nullptr;
}

}  // namespace vintrel
