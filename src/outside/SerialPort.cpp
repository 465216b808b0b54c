/*
 * Opens a tty as a raw 8N1 serial port with termios, then moves bytes with nonblocking reads and
 * writes that wait through poll against a deadline taken from MonotonicMs. Write, ReadFor and
 * ReadUntil share one loop: try the system call, treat EAGAIN and EINTR as "nothing now", then
 * poll for at most the time left. Exclusive mode pairs an flock advisory lock with the terminal's
 * TIOCEXCL, which the destructor undoes. ListSerialPorts walks /sys/class/tty and probes built-in
 * ports through TIOCGSERIAL.
 */
#include "outside/SerialPort.hpp"

#include "common/Time.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zavora {

namespace {

// B0 doubles as "unsupported": the constructor throws for it, e.g. for 4800.
speed_t SpeedFor(int baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

std::string ErrnoText() { return std::strerror(errno); }

// Milliseconds left until `deadline`, for poll.
int Remaining(std::uint64_t deadline) {
  std::uint64_t now = MonotonicMs();
  // Zero once the deadline has passed; otherwise capped at 60000 so the int never overflows, e.g.
  // 90 s left gives 60000 and the loop polls again.
  return now >= deadline ? 0 : int(std::min<std::uint64_t>(deadline - now, 60000));
}

// True for a built-in port ("ttyS3") with a UART behind it: the kernel lists
// such ports whether or not the hardware exists.
bool HasUart(const std::string &device) {
  // O_NONBLOCK keeps the open from waiting on the modem's carrier line.
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return false;
  serial_struct info{};
  // The kernel reports PORT_UNKNOWN when no UART answers at the port's address.
  return ::ioctl(fd.Get(), TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
}

}  // namespace

SerialPort::SerialPort(const std::string &path, int baud, bool exclusive) : path_(path) {
  speed_t speed = SpeedFor(baud);
  if (speed == B0) throw SerialError("Serial speed " + std::to_string(baud) + " is not supported.");
  // O_NOCTTY keeps the port from becoming this process's controlling terminal.
  fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd_.Valid()) throw SerialError("Could not open serial port " + path + ": " + ErrnoText());
  if (exclusive) {
    // LOCK_NB fails at once instead of waiting when another holder has the lock.
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0)
      throw SerialError("Serial port " + path + " is in use by another program.");
    // A TIOCEXCL failure is not fatal; exclusive_ records only whether it took, so the destructor
    // undoes it only then.
    exclusive_ = ::ioctl(fd_.Get(), TIOCEXCL) == 0;
  }
  termios options{};
  if (::tcgetattr(fd_.Get(), &options) != 0)
    throw SerialError(path + " is not a serial port: " + ErrnoText());
  ::cfmakeraw(&options);
  // Clears two stop bits, parity, the size field and hardware flow control, then sets 8 bits,
  // ignores modem control lines and enables the receiver.
  options.c_cflag &= ~tcflag_t(CSTOPB | PARENB | CSIZE | CRTSCTS);
  options.c_cflag |= CS8 | CLOCAL | CREAD;
  options.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  // With both zero a read returns at once with whatever is there, leaving all waiting to poll.
  options.c_cc[VMIN] = 0;
  options.c_cc[VTIME] = 0;
  ::cfsetispeed(&options, speed);
  ::cfsetospeed(&options, speed);
  // Applied immediately; the flush that follows drops bytes queued before the port was set up.
  if (::tcsetattr(fd_.Get(), TCSANOW, &options) != 0)
    throw SerialError("Could not set up serial port " + path + ": " + ErrnoText());
  ::tcflush(fd_.Get(), TCIOFLUSH);
}

SerialPort::~SerialPort() {
  // Only when this object took the exclusive mode.
  if (exclusive_ && fd_.Valid()) ::ioctl(fd_.Get(), TIOCNXCL);
}

void SerialPort::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
  // One absolute deadline, so several partial writes share a single time budget.
  const std::uint64_t deadline = MonotonicMs() + std::uint64_t(timeout.count());
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.Get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
      continue;
    }
    // A zero-byte write, EAGAIN or EINTR falls through to the wait.
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      throw SerialError("Could not write to " + path_ + ": " + ErrnoText());
    int wait = Remaining(deadline);
    if (wait == 0) throw SerialError("Serial port " + path_ + " did not take the data in time.");
    // The poll result is not examined: the loop retries the write and checks the deadline on its
    // next round.
    pollfd pfd{fd_.Get(), POLLOUT, 0};
    ::poll(&pfd, 1, wait);
  }
}

std::string SerialPort::ReadFor(std::chrono::milliseconds wait) {
  const std::uint64_t deadline = MonotonicMs() + std::uint64_t(wait.count());
  std::string data;
  char buf[4096];
  for (;;) {
    // Data arriving does not end the loop: ReadFor returns only at the deadline or on a hang-up,
    // e.g. after about 2000 ms for a 2000 ms wait even if the reply came at 100 ms.
    ssize_t n = ::read(fd_.Get(), buf, sizeof buf);
    if (n > 0) {
      data.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      throw SerialError("Could not read from " + path_ + ": " + ErrnoText());
    int left = Remaining(deadline);
    if (left == 0) break;
    pollfd pfd{fd_.Get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, left);
    // A hang-up (the device went away) with nothing to read ends the wait.
    if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & POLLIN)) break;
  }
  return data;
}

std::string SerialPort::ReadUntil(const std::function<bool(std::string_view)> &done,
                                  std::chrono::milliseconds wait) {
  const std::uint64_t deadline = MonotonicMs() + std::uint64_t(wait.count());
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_.Get(), buf, sizeof buf);
    if (n > 0) {
      data.append(buf, size_t(n));
      // `done` sees all data so far after each chunk, so a terminator split across two reads is
      // still found; bytes after it from the same chunk are returned too.
      if (done(data)) break;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      throw SerialError("Could not read from " + path_ + ": " + ErrnoText());
    int left = Remaining(deadline);
    if (left == 0) break;
    pollfd pfd{fd_.Get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, left);
    // Same hang-up rule as ReadFor: POLLHUP or POLLERR without POLLIN ends the wait early.
    if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & POLLIN)) break;
  }
  return data;
}

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> ports;
  std::error_code error;
  // The error_code form yields an empty list when /sys/class/tty cannot be opened.
  for (const auto &entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
    std::string name = entry.path().filename().string();
    std::string device = "/dev/" + name;
    // rfind(prefix, 0) == 0 is a starts-with test; adapters are listed without probing.
    bool adapter = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
    bool built_in = name.rfind("ttyS", 0) == 0 || name.rfind("ttyAMA", 0) == 0;
    if (adapter || (built_in && HasUart(device))) ports.push_back(device);
  }
  // Plain string order, so "/dev/ttyS10" sorts before "/dev/ttyS2".
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace zavora
