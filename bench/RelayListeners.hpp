/*
 * Opens count loopback TCP connections to one port, each on its own thread, and sends an HTTP/1.0
 * GET for the target on each. Every received byte is added to that connection's own counter until
 * the server closes or the object is destroyed. Min and Max read the lowest and highest counter.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zavora::bench {

// Pages listening over HTTP/1.0 (the body as it is), counting bytes.
class Listeners {
 public:
  Listeners(int port, const std::string &target, int count) {
    for (int i = 0; i < count; ++i) {
      // Counters live on the heap so their addresses stay fixed as bytes_ grows; each thread keeps
      // a pointer to its own.
      bytes_.push_back(std::make_unique<std::atomic<std::uint64_t>>(0));
      threads_.emplace_back([this, port, target, counter = bytes_.back().get()] { Listen(port, target, *counter); });
    }
  }
  ~Listeners() {
    stop_ = true;
    for (auto &thread : threads_) thread.join();
  }
  std::uint64_t Min() const {
    std::uint64_t low = UINT64_MAX;
    for (auto &b : bytes_) low = std::min(low, b->load());
    return low;
  }
  std::uint64_t Max() const {
    std::uint64_t high = 0;
    for (auto &b : bytes_) high = std::max(high, b->load());
    return high;
  }

 private:
  void Listen(int port, const std::string &target, std::atomic<std::uint64_t> &counter) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The 200 ms receive timeout makes recv return regularly, so the loop sees stop_ soon after
    // the destructor sets it and before it joins; a timed-out recv returns -1, which neither
    // counts nor ends the loop.
    timeval timeout{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // If the connection fails, the counter stays 0 and the thread ends at once.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buf[16384];
      while (!stop_) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) break;
        if (n > 0) counter += std::uint64_t(n);
      }
    }
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<std::atomic<std::uint64_t>>> bytes_;
  std::vector<std::thread> threads_;
};

}  // namespace zavora::bench
