#pragma once

#include "common/Files.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Serial ports (GSM modems answering AT commands) through termios. Used by
// messaging's GSM modem send (SMS over AT commands) and by the hardware scan,
// which looks for modems among the listed ports.
namespace zavora {

class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One open serial port: raw mode, 8 data bits, no parity, one stop bit, no
// flow control. Closed on destruction.
class SerialPort {
 public:
  // Throws SerialError when the port cannot be opened or set up, or the
  // speed is not one of 9600, 19200, 38400, 57600, 115200, 230400.
  SerialPort(const std::string &path, int baud);
  SerialPort(SerialPort &&) noexcept = default;
  SerialPort &operator=(SerialPort &&) noexcept = default;

  // Writes all bytes, waiting at most `timeout` for the port to take them.
  // Throws SerialError on a write error or time-out.
  void Write(std::string_view bytes, std::chrono::milliseconds timeout);
  // Everything that arrives within `wait` (the port is read until then).
  // Throws SerialError on a read error.
  std::string ReadFor(std::chrono::milliseconds wait);

 private:
  std::string path_;
  UniqueFd fd_;
};

// The serial ports of the machine as device paths, sorted: USB and ACM
// adapters, and the built-in ports that have hardware behind them.
std::vector<std::string> ListSerialPorts();

}  // namespace zavora
