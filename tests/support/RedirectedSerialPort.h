#pragma once

#include <string>

#include "link/ForwardingSerialPort.h"

namespace vintrel::test {

// Passes everything to a real port but opens another device in place of one path: lets the
// program's own open sequence ("/dev/" + port name) reach a pty under /dev/pts.
class RedirectedSerialPort : public ForwardingSerialPort {
 public:
  RedirectedSerialPort(SerialPort& inner, std::string from, std::string to)
      : ForwardingSerialPort(inner), from_(std::move(from)), to_(std::move(to)) {}

  PortResult Open(const std::string& devicePath) override {
    return ForwardingSerialPort::Open(devicePath == from_ ? to_ : devicePath);
  }

 private:
  std::string from_;
  std::string to_;
};

}  // namespace vintrel::test
