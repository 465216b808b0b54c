#pragma once

#include "net/HttpServer.hpp"
#include "common/RouteTable.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zavora {

// The local API server: owns the HTTP server, binds the first free port of the
// 16 from the configured one, and dispatches every request through the route
// table, after the access gate (common/RouteTable's Dispatch).
//
// Threads: Start() runs the server thread ("zavora-api"), which binds a port
// and then waits for StopServer(). Requests run on the server's connection
// threads.
class TRadioApiThread {
 public:
  static constexpr int kPortAttempts = 16;

  // `routes` and `gate` (may be null) are not owned and must outlive this
  // object; the table must be filled before Start(). `options` are the
  // server's (which interfaces it listens on, among others).
  TRadioApiThread(const RouteTable &routes, AccessGate *gate, std::uint16_t port,
                  HttpServer::Options options = HttpServer::Options{});
  TRadioApiThread(const TRadioApiThread &) = delete;
  TRadioApiThread &operator=(const TRadioApiThread &) = delete;
  // Stops the server and joins the thread.
  ~TRadioApiThread();

  void Start();
  // The port being tried or served.
  std::uint16_t Port() const noexcept { return port_.load(); }
  // Waits until the server thread has bound a port or given up: the port it
  // serves, or nullopt when all attempts failed or the wait timed out.
  std::optional<std::uint16_t> WaitUntilBound(std::chrono::milliseconds timeout);
  // Stops listening; the server thread's run then ends.
  void StopServer();
  // Waits for the server thread to end.
  void WaitFor();

  // The dispatcher, on a connection thread.
  void HandleRequest(const HttpRequest &request, HttpResponse &response);

 private:
  void Execute();
  std::unique_ptr<HttpServer> NewServer();

  const RouteTable &routes_;
  AccessGate *gate_;
  const HttpServer::Options options_;
  std::atomic<std::uint16_t> port_;

  std::unique_ptr<HttpServer> server_;  // touched only by the server thread once started

  std::thread thread_;
  std::mutex state_mutex_;  // guards the three fields below
  std::condition_variable state_changed_;
  bool bound_reported_ = false;
  bool bound_ = false;
  bool stop_requested_ = false;
};

}  // namespace zavora
