#pragma once

#include "common/HttpMessage.hpp"
#include "common/RouteTable.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

struct MHD_Daemon;

namespace zavora {

// The largest request body any route may take: big enough for a Base64
// upload of a long recording; a larger one is answered 413 without being kept.
inline constexpr std::uint64_t kMaxRequestBody = kLargeMaxBody;

// An HTTP/1.1 server over libmicrohttpd on every IPv4 interface, or on
// 127.0.0.1 only (Options::loopback_only), one thread per
// connection (a route that blocks for minutes, such as a download, must not
// hold up any other request). The handler runs on those connection threads;
// whatever it throws is answered with a JSON 500 and never reaches the server.
//
// Before a request's body is read, the admission hook (when given) sees its
// line and headers: it may answer at once (the body is then never read) and
// says how large a body the request may carry. A body over that size, declared
// or counted as it arrives, is answered 413 and never kept; one over
// kDefaultMaxBody that the route takes waits in a file (SpooledBody), not in
// memory. Without a hook every request may carry up to kMaxRequestBody.
// The hook may also hand the request a BodyConsumer (Admission::consumer):
// the body's pieces then go to it as they arrive, under the same cap, never
// kept by the server, and its Finish answers in place of the handler.
class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;
  // `head` is the request without its body. Runs on the connection threads.
  using AdmitHook = std::function<Admission(const HttpRequest &head, HttpResponse &response)>;

  struct Options {
    // Pending connections the kernel keeps. A page opening many logos at once
    // overruns a queue of 5, and each refused connection costs its client a
    // retransmission second.
    int backlog = 128;
    unsigned idle_timeout_seconds = 120;  // an idle connection is closed after this
    // Listen on 127.0.0.1 only, so that nothing on the network reaches the
    // engine; otherwise on every IPv4 interface.
    bool loopback_only = false;
    // Where bodies over kDefaultMaxBody wait, for the routes that take them
    // (SpooledBody); empty: $TMPDIR, else /tmp.
    std::filesystem::path spool_folder;
  };

  explicit HttpServer(Handler handler) : HttpServer(std::move(handler), Options{}) {}
  HttpServer(Handler handler, Options options, AdmitHook admit = {});
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;
  ~HttpServer();

  // Binds `port` and starts serving. False when it cannot be bound.
  bool Start(std::uint16_t port);
  // Stops listening and waits for the connection threads to finish.
  void Stop() noexcept;
  bool Running() const noexcept { return daemon_ != nullptr; }
  std::uint16_t Port() const noexcept { return port_; }
  const std::filesystem::path &SpoolFolder() const noexcept { return options_.spool_folder; }

  // Used by the libmicrohttpd callbacks.
  Admission Admit(const HttpRequest &head, HttpResponse &response) noexcept;
  void Serve(const HttpRequest &request, HttpResponse &response) noexcept;

 private:
  Handler handler_;
  AdmitHook admit_;
  Options options_;
  MHD_Daemon *daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

// Raises the open-file limit to its hard limit, so that many connections and
// streamed files can be open at once. Returns the new soft limit.
std::uint64_t RaiseOpenFileLimit() noexcept;

}  // namespace zavora
