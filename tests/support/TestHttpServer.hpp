#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace zavora::test {

// A web server on 127.0.0.1 that plays the outside world in tests: logo and
// feed hosts, audio streams, cloud and provider services.
class TestHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;   // decoded by the server library
    std::string query;  // raw
    std::string target;  // path and query as sent, not decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string Header(const std::string &name) const;
  };

  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Streaming body: called again and again for the next piece; an empty
    // piece ends the body. When set, `body` is ignored and no length is sent.
    std::function<std::string(std::uint64_t sent)> stream;
    // With `stream`: the body ends with a broken connection instead of its
    // proper end, as when a server goes away in the middle of a transfer.
    bool cut = false;
  };

  using Handler = std::function<Reply(const Request &)>;

  TestHttpServer();  // listens on a free port of 127.0.0.1 at once
  TestHttpServer(const TestHttpServer &) = delete;
  TestHttpServer &operator=(const TestHttpServer &) = delete;
  ~TestHttpServer();

  // Routes match the exact path; a route "*" catches the rest.
  void Route(const std::string &path, Handler handler);
  int Port() const noexcept { return port_; }
  std::string Url(const std::string &path) const;
  // Requests seen so far, in order.
  std::vector<Request> Requests();

  Reply Dispatch(const Request &request);

 private:
  MHD_Daemon *daemon_ = nullptr;
  int port_ = 0;
  std::mutex mutex_;  // guards routes_ and requests_
  std::map<std::string, Handler> routes_;
  std::vector<Request> requests_;
};

}  // namespace zavora::test
