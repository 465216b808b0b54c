#pragma once

#include "api/HttpServer.hpp"
#include "api/UiRoutes.hpp"
#include "store/TRadioDB.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zavora {

class TSharedMediaManager;
class TZavoraManager;

// The local API server: owns the HTTP server, the suite and media managers and
// the station icon map, and routes every request (suite entry, media routes,
// ui files and station icons, then the state routes under the API lock).
//
// Threads: Start() runs the server thread ("zavora-api"), which binds the
// first free port of the 16 from the configured one and then waits for
// StopServer(). Requests run on the server's connection threads.
class TRadioApiThread {
 public:
  static constexpr int kPortAttempts = 16;

  // `db` is not owned and must outlive this object.
  TRadioApiThread(TRadioDB &db, std::filesystem::path app_dir, std::uint16_t port);
  TRadioApiThread(const TRadioApiThread &) = delete;
  TRadioApiThread &operator=(const TRadioApiThread &) = delete;
  // Stops the server, joins the thread, then frees media manager, icon map
  // and (after its shutdown step) the suite manager.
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
  void ServeAppIcon(HttpResponse &response) const;

  TRadioDB &db_;
  std::filesystem::path app_dir_;
  std::filesystem::path ui_dir_;
  std::atomic<std::uint16_t> port_;
  // The API lock: guards db_. Every state route holds it throughout, but a
  // search, which holds it only to take the immutable station index.
  std::mutex lock_;

  std::unique_ptr<HttpServer> server_;  // touched only by the server thread once started
  std::unique_ptr<TZavoraManager> suite_;
  std::unique_ptr<TSharedMediaManager> media_;
  StationIconMap icon_map_;  // read-only after construction

  std::thread thread_;
  std::mutex state_mutex_;  // guards the three fields below
  std::condition_variable state_changed_;
  bool bound_reported_ = false;
  bool bound_ = false;
  bool stop_requested_ = false;
};

}  // namespace zavora
