/*
 * Runs the API server on a thread of its own. Execute tries up to kPortAttempts ports, starting
 * from the configured one, and builds a fresh HttpServer after each failed bind. It reports the
 * outcome under state_mutex_ and state_changed_, which is what WaitUntilBound waits on. StopServer
 * sets stop_requested_: before a bind succeeds this ends the loop, and once the server is bound it
 * wakes the thread so it stops the server. The destructor does both steps in that order.
 */
#include "api/TRadioApiThread.hpp"

#include "common/Log.hpp"

#include <pthread.h>

namespace zavora {

TRadioApiThread::TRadioApiThread(const RouteTable &routes, AccessGate *gate, std::uint16_t port,
                                 HttpServer::Options options)
    : routes_(routes), gate_(gate), options_(options), port_(port), server_(NewServer()) {}

TRadioApiThread::~TRadioApiThread() {
  // Stop comes first: a bound server thread waits for stop_requested_, so joining it without this
  // would never return.
  StopServer();
  WaitFor();
}

std::unique_ptr<HttpServer> TRadioApiThread::NewServer() {
  return std::make_unique<HttpServer>(
      [this](const HttpRequest &request, HttpResponse &response) { HandleRequest(request, response); }, options_,
      [this](const HttpRequest &head, HttpResponse &response) { return Admit(routes_, gate_, head, response); });
}

void TRadioApiThread::Start() {
  // A second Start is ignored while the thread is joinable, even after its run has ended.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "zavora-api");
    Execute();
  });
}

void TRadioApiThread::Execute() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    {
      std::lock_guard<std::mutex> guard(state_mutex_);
      if (stop_requested_) break;
    }
    if (server_->Start(port_.load())) {
      std::unique_lock<std::mutex> guard(state_mutex_);
      bound_reported_ = bound_ = true;
      state_changed_.notify_all();
      // The predicate is checked before waiting, so a StopServer that came before this point still
      // ends the wait.
      state_changed_.wait(guard, [this] { return stop_requested_; });
      guard.unlock();
      // Waits for the requests in progress: nothing may use the managers
      // after this object starts to free them.
      server_->Stop();
      return;
    }
    // A failed server is not reused. The next attempt takes a new one and the port one above, for
    // example 8081 after 8080.
    server_ = NewServer();
    port_.store(std::uint16_t(port_.load() + 1));
  }
  // Reached when every attempt failed or a stop came before any bind. bound_ stays false, so
  // WaitUntilBound returns nullopt at once instead of waiting out its timeout.
  std::lock_guard<std::mutex> guard(state_mutex_);
  bound_reported_ = true;
  state_changed_.notify_all();
}

std::optional<std::uint16_t> TRadioApiThread::WaitUntilBound(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(state_mutex_);
  state_changed_.wait_for(guard, timeout, [this] { return bound_reported_; });
  if (bound_) return port_.load();
  return std::nullopt;
}

void TRadioApiThread::StopServer() {
  std::lock_guard<std::mutex> guard(state_mutex_);
  stop_requested_ = true;
  state_changed_.notify_all();
}

void TRadioApiThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TRadioApiThread::HandleRequest(const HttpRequest &request, HttpResponse &response) {
  Dispatch(routes_, gate_, request, response);
  // The path only: a query may carry a sign-in token.
  if (LogEnabled(LogLevel::kDebug))
    Log(LogLevel::kDebug, "http",
        request.method + " " + request.path + " from " + request.remote_address + ": " + std::to_string(response.status));
}

}  // namespace zavora
