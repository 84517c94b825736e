#pragma once

namespace vintrel {

// The serial port under the link: open by path (exclusive), apply the line settings, write
// all, drain, read what has arrived, wait until readable or a deadline, close.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
};

}  // namespace vintrel
