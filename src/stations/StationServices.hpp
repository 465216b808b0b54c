#pragma once

#include "common/HttpMessage.hpp"
#include "common/RouteTable.hpp"
#include "stations/StationCheck.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zavora {

class TRadioDB;

// Runs `work` with the store while holding the API lock (the state routes
// own both); the one way this folder reaches the store.
using StoreAccess = std::function<void(const std::function<void(TRadioDB &)> &work)>;

// The station tools: the health check of favourites and presets, playlists
// in and out of the listener's own stations, and the catalogue refresh from
// a source address the listener sets (the setting "catalogueSource"; nothing
// is fetched before the listener asks).
//
// Threads: the routes run on connection threads; a check runs its stations on
// "zavora-check" threads it joins before answering; a refresh runs on
// "zavora-catalogue", which this object owns and joins (Cancel, destructor).
// The store is touched only through StoreAccess, never across a transfer.
class StationServices {
 public:
  struct Options {
    CheckOptions check;
    std::uint64_t catalogue_max_bytes = 64ull << 20;
    long catalogue_time_limit_ms = 180000;
    std::size_t import_max_bytes = 4u << 20;
    // Own stations an import may bring the list up to, those kept included.
    std::size_t own_stations_max = 10000;
    std::size_t check_max_stations = 500;
  };

  StationServices(StoreAccess store, Options options);
  StationServices(const StationServices &) = delete;
  StationServices &operator=(const StationServices &) = delete;
  ~StationServices();

  void AddRoutes(RouteTable &routes);
  // Ends running checks and a running refresh (which then changes nothing)
  // and joins the refresh thread; idempotent. The engine calls it before it
  // stops the server, so that no request waits for a station.
  void Cancel() noexcept;

  // Route handlers, public for tests.
  void Check(const HttpRequest &request, HttpResponse &response);
  void Export(const HttpRequest &request, HttpResponse &response);
  void Import(const HttpRequest &request, HttpResponse &response);
  void StartRefresh(const HttpRequest &request, HttpResponse &response);
  void RefreshStatus(const HttpRequest &request, HttpResponse &response);
  void StreamOf(const HttpRequest &request, HttpResponse &response);

 private:
  // The refresh as the page sees it.
  struct Refresh {
    std::string state = "idle";  // idle, downloading, checking, done, failed
    std::uint64_t received = 0;
    std::uint64_t total = 0;     // 0: not announced
    std::size_t stations = 0, kept = 0, skipped = 0;
    std::string message;
  };
  void RunRefresh(std::string source);
  std::string RefreshJson();  // takes refresh_mutex_
  void FailRefresh(std::string message);

  StoreAccess store_;
  Options options_;
  std::atomic<bool> stop_{false};
  std::mutex refresh_mutex_;  // guards refresh_ and refresh_thread_
  Refresh refresh_;
  std::thread refresh_thread_;
};

}  // namespace zavora
