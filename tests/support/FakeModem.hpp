#pragma once

// A GSM modem on a pseudo-terminal, answering AT commands from a thread of
// its own: the engine opens the terminal's device path as its serial port,
// the modem holds the other side and records every byte it is sent.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace zavora::test {

class FakeModem {
 public:
  enum class Mode { kAnswers, kSilent, kRefusesSend };

  explicit FakeModem(Mode mode = Mode::kAnswers) : mode_(mode) {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeModem() {
    stop_ = true;
    thread_.join();
    ::close(slave_);
    ::close(master_);
  }
  FakeModem(const FakeModem &) = delete;
  FakeModem &operator=(const FakeModem &) = delete;

  const std::string &Path() const { return path_; }
  // Every byte the engine wrote, in order.
  std::string Received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }
  int Messages() const { return messages_; }

 private:
  void Reply(const std::string &text) {
    if (mode_ == Mode::kSilent) return;
    ssize_t ignored = ::write(master_, text.data(), text.size());
    (void)ignored;
  }

  // Answers each complete command (ended by CR) or message (ended by Ctrl-Z).
  void Run() {
    std::string pending;
    bool in_text = false;
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      {
        std::lock_guard<std::mutex> guard(mutex_);
        received_.append(buf, size_t(n));
      }
      pending.append(buf, size_t(n));
      for (;;) {
        if (in_text) {
          size_t end = pending.find('\x1A');
          if (end == std::string::npos) break;
          pending.erase(0, end + 1);
          in_text = false;
          ++messages_;
          Reply(mode_ == Mode::kRefusesSend ? "\r\n+CMS ERROR: 500\r\n" : "\r\n+CMGS: 17\r\n\r\nOK\r\n");
          continue;
        }
        size_t end = pending.find('\r');
        if (end == std::string::npos) break;
        std::string command = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (command.rfind("AT+CMGS=", 0) == 0) {
          in_text = true;
          Reply("\r\n> ");
        } else if (command == "AT+GMM") {
          Reply("\r\nSIM800L\r\n\r\nOK\r\n");
        } else if (command == "AT+CGSN") {
          Reply("\r\n867856030123456\r\n\r\nOK\r\n");
        } else if (!command.empty()) {
          Reply("\r\nOK\r\n");
        }
      }
    }
  }

  Mode mode_;
  int master_ = -1;
  int slave_ = -1;  // kept open, so the terminal lives between the engine's opens
  std::string path_;
  std::mutex mutex_;  // guards received_
  std::string received_;
  std::atomic<int> messages_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zavora::test
