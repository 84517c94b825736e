#pragma once

#include <string>

#include "link/SerialPort.h"

namespace vintrel::test {

// Passes everything to a real port but opens another device in place of one path: lets the
// program's own open sequence ("/dev/" + port name) reach a pty under /dev/pts.
class RedirectedSerialPort : public SerialPort {
 public:
  RedirectedSerialPort(SerialPort& inner, std::string from, std::string to)
      : inner_(inner), from_(std::move(from)), to_(std::move(to)) {}

  PortResult Open(const std::string& devicePath) override {
    return inner_.Open(devicePath == from_ ? to_ : devicePath);
  }
  PortResult Configure(const LineSettings& settings) override { return inner_.Configure(settings); }
  LinkStatus Write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
    return inner_.Write(bytes, timeoutMs);
  }
  LinkStatus Drain(std::uint32_t timeoutMs) override { return inner_.Drain(timeoutMs); }
  ReadResult ReadAvailable(std::span<std::uint8_t> buffer) override { return inner_.ReadAvailable(buffer); }
  WaitResult WaitReadable(std::uint32_t timeoutMs) override { return inner_.WaitReadable(timeoutMs); }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  std::string_view DevicePathPrefix() const override { return inner_.DevicePathPrefix(); }

 private:
  SerialPort& inner_;
  std::string from_;
  std::string to_;
};

}  // namespace vintrel::test
