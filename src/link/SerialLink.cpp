#include "link/SerialLink.h"

#include <string>

#include "link/Controls.h"
#include "link/PortFailureDetails.h"

namespace vintrel {
namespace {

constexpr std::uint32_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

const LinkStatus kNoLink = LinkStatus::Failed;

}  // namespace

std::string_view PortNameOf(std::string_view entryText) {
  const auto blank = entryText.find(' ');
  return blank == std::string_view::npos ? std::string_view() : entryText.substr(0, blank);
}

bool IsPlainDeviceName(std::string_view portName) {
  return !portName.empty() && portName != "." && portName != ".." &&
         portName.find('/') == std::string_view::npos && portName.find('\\') == std::string_view::npos &&
         portName.find('\0') == std::string_view::npos;
}

std::uint32_t WireTimeMs(std::size_t count) {
  const std::uint64_t bits = static_cast<std::uint64_t>(count) * kBitsPerByte;
  const std::uint64_t baud = kBootLineSettings.BaudRate;
  return static_cast<std::uint32_t>((bits * 1000 + baud - 1) / baud);
}

std::optional<SerialLink> SerialLink::Open(SerialPort& port, Controls& controls, std::string_view entryText) {
  const std::string_view portName = PortNameOf(entryText);
  const std::string devicePath = std::string(port.DevicePathPrefix()) + std::string(portName);
  controls.AppendLog("Пытаемся открыть устройство " + devicePath + " ...");

  const std::string openFailed = "Ошибка открытия " + std::string(entryText);
  if (!IsPlainDeviceName(portName)) {
    controls.ShowMessage(openFailed, UnusablePortNameDetails(portName));
    return std::nullopt;
  }
  if (const PortResult opened = port.Open(devicePath); !opened.Ok) {
    controls.ShowMessage(openFailed, PortFailureDetails(PortStep::Open, devicePath, opened));
    return std::nullopt;
  }
  SerialLink link(port);  // from here on every way out closes the port
  if (const PortResult configured = port.Configure(kBootLineSettings); !configured.Ok) {
    controls.ShowMessage("Ошибка инициализации " + std::string(entryText),
                         PortFailureDetails(PortStep::Configure, devicePath, configured));
    link.Close();
    return std::nullopt;
  }
  return link;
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
