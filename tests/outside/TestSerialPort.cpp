// A pseudo-terminal stands in for the modem: the test holds the master side.
#include "outside/SerialPort.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <thread>

using namespace zavora;
using namespace std::chrono_literals;

namespace {

// Holds both ends of a pseudo-terminal; the port under test opens the slave by its path, and the
// test reads and writes the master.
class FakeModem {
 public:
  FakeModem() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
  }
  // The slave may already be closed by CloseSlave, hence the -1 check.
  ~FakeModem() {
    if (slave_ >= 0) ::close(slave_);
    ::close(master_);
  }
  const std::string &Path() const { return path_; }
  // Polls the non-blocking master up to 50 times, 10 ms apart, about half a second, until data has
  // come and a read then finds nothing more.
  std::string Read() {
    std::string data;
    char buf[512];
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 50; ++i) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) data.append(buf, size_t(n));
      else if (!data.empty()) break;
      else std::this_thread::sleep_for(10ms);
    }
    return data;
  }
  void Write(const std::string &data) { ASSERT_EQ(ssize_t(data.size()), ::write(master_, data.data(), data.size())); }
  void CloseSlave() {
    ::close(slave_);
    slave_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace

TEST(SerialPort, ExchangesAtCommandsBytesUnchanged) {
  FakeModem modem;
  SerialPort port(modem.Path(), 115200);
  // Closing the test's slave descriptor leaves the port's own as the only one open on that side.
  modem.CloseSlave();
  // Raw mode: CR, LF and Ctrl-Z reach the modem as sent.
  port.Write("AT+CMGS=\"+254712345678\"\r", 1000ms);
  EXPECT_EQ("AT+CMGS=\"+254712345678\"\r", modem.Read());
  port.Write(std::string("it's\x1A", 5), 1000ms);
  EXPECT_EQ(std::string("it's\x1A", 5), modem.Read());

  modem.Write("\r\nOK\r\n");
  EXPECT_EQ("\r\nOK\r\n", port.ReadFor(200ms));
  // With nothing more sent, ReadFor gives an empty string when its time is up.
  EXPECT_EQ("", port.ReadFor(50ms));
}

TEST(SerialPort, RefusesWhatIsNoSerialPort) {
  EXPECT_THROW(SerialPort("/nonexistent/ttyUSB9", 115200), SerialError);
  // /dev/null opens but is no terminal, and 12345 is no supported speed.
  EXPECT_THROW(SerialPort("/dev/null", 115200), SerialError);
  FakeModem modem;
  EXPECT_THROW(SerialPort(modem.Path(), 12345), SerialError);
}

TEST(SerialPort, ListsOnlyDevicePaths) {
  // rfind from position 0 only matches at the start, so this checks the /dev/tty prefix.
  for (const std::string &port : ListSerialPorts()) EXPECT_EQ(0u, port.rfind("/dev/tty", 0)) << port;
}
