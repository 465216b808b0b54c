#pragma once

#include "common/Files.hpp"

#include <chrono>
#include <functional>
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
  // `exclusive` also takes the port for this object alone (an advisory lock
  // that other programs honour, and the terminal's exclusive mode), and
  // throws SerialError when another holder has it.
  SerialPort(const std::string &path, int baud, bool exclusive = false);
  SerialPort(SerialPort &&) noexcept = default;
  SerialPort &operator=(SerialPort &&) noexcept = default;
  // Gives up the exclusive mode, which the terminal would otherwise keep
  // while any other program still has it open.
  ~SerialPort();

  // Writes all bytes, waiting at most `timeout` for the port to take them.
  // Throws SerialError on a write error or time-out.
  void Write(std::string_view bytes, std::chrono::milliseconds timeout);
  // Everything that arrives within `wait` (the port is read until then).
  // Throws SerialError on a read error.
  std::string ReadFor(std::chrono::milliseconds wait);
  // What arrives until `done` is true of everything read so far, or until
  // `wait` has passed. Throws SerialError on a read error.
  std::string ReadUntil(const std::function<bool(std::string_view)> &done, std::chrono::milliseconds wait);

 private:
  std::string path_;
  UniqueFd fd_;
  bool exclusive_ = false;
};

// The serial ports of the machine as device paths, sorted: USB and ACM
// adapters, and the built-in ports that have hardware behind them.
std::vector<std::string> ListSerialPorts();

}  // namespace zavora
