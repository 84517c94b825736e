#pragma once

#include <memory>
#include <string>

#include "link/SerialPort.h"

namespace vintrel {

// A port that passes every call to another one: the base of ports that change or watch a few
// calls of a real port and leave the rest to it. It either borrows the inner port or owns it.
class ForwardingSerialPort : public SerialPort {
 public:
  explicit ForwardingSerialPort(SerialPort& inner) : inner_(&inner) {}
  explicit ForwardingSerialPort(std::unique_ptr<SerialPort> inner) : owned_(std::move(inner)), inner_(owned_.get()) {}

  [[nodiscard]] PortResult Open(const std::string& devicePath) override { return inner_->Open(devicePath); }
  [[nodiscard]] PortResult Configure(const LineSettings& settings) override { return inner_->Configure(settings); }
  [[nodiscard]] LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    return inner_->Write(bytes, timeoutMs);
  }
  [[nodiscard]] LinkStatus Drain(std::uint32_t timeoutMs) override { return inner_->Drain(timeoutMs); }
  [[nodiscard]] ReadResult ReadAvailable(std::span<std::uint8_t> buffer) override {
    return inner_->ReadAvailable(buffer);
  }
  [[nodiscard]] WaitResult WaitReadable(std::uint32_t timeoutMs) override { return inner_->WaitReadable(timeoutMs); }
  [[nodiscard]] std::string_view DevicePathPrefix() const override { return inner_->DevicePathPrefix(); }
  void Close() override { inner_->Close(); }
  [[nodiscard]] bool IsOpen() const override { return inner_->IsOpen(); }

 protected:
  [[nodiscard]] SerialPort& Inner() const { return *inner_; }

 private:
  std::unique_ptr<SerialPort> owned_;  // empty when the inner port is borrowed
  SerialPort* inner_;
};

}  // namespace vintrel
