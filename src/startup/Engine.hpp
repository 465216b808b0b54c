#pragma once

#include "common/AppFolders.hpp"
#include "common/RouteTable.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace zavora {

class ListenerService;
class StateRoutes;
class StationServices;
class TRadioApiThread;
class TRadioDB;
class TSharedMediaManager;
class TZavoraBackups;
class TZavoraBusiness;
class TZavoraHardware;
class TZavoraMessaging;
class TZavoraPayments;
class TZavoraManager;
class TZavoraStaffAccess;
class TZavoraSync;
class TZavoraUpdates;
class UiRoutes;

// The one owner of every piece of the running engine. The constructor opens
// the store, builds the suite manager and its features, the media manager,
// the listener, the page's, state and station routes, and fills the route
// table in order of precedence (suite, staff access, backups, business, sync,
// updates, hardware, messaging, payments, media, listener, page files, state
// routes, station tools). Start() starts the suite's threads, the server and
// the listener; Stop() ends them in order: the station tools' work in flight
// is cancelled, the server stops (requests in flight finish), then the
// background threads, then the pieces in reverse order of creation, the
// store last (commit and checkpoint).
//
// Threads it owns, through its pieces (ARCHITECTURE.md has the table):
// "zavora-api" (the server thread, and the connection threads under it),
// "zavora-sched" (the suite's scheduler), "zavora-bg" (the update checks),
// "zavora-index" (the store's station index), "zavora-rec" (recordings),
// "zavora-relay" (one per relayed station), "zavora-listen" (schedules and
// alarms), "zavora-check" and "zavora-catalogue" (the station tools), and
// "zavora-restart", which asks for the orderly stop once the restart route
// has answered.
class Engine {
 public:
  // `listen_env` is the variable ZAVORA_LISTEN (may be null): with the
  // store's `lanAccess` setting it decides whether the server listens on the
  // network or on 127.0.0.1 only (ListenOnLoopbackOnly); a change of either
  // takes effect at the next start. Throws on error (a store that cannot be
  // opened, folders that cannot be created, a ZAVORA_LISTEN that is neither
  // "all" nor "loopback"), with a message for the user. `folders` name the
  // executable's folder and the data root (created beforehand: CreateDataRoot);
  // given a path, the data lies beside the executable in it.
  Engine(AppFolders folders, std::uint16_t port, const char *listen_env = nullptr);
  Engine(std::filesystem::path app_dir, std::uint16_t port, const char *listen_env = nullptr);
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;
  ~Engine();

  // Starts the suite's threads and the server, and waits until the server
  // has bound a port: the address that answers ("http://127.0.0.1:PORT/").
  std::string Start();
  // The orderly stop; idempotent.
  void Stop() noexcept;

  // Runs one request through the same dispatch as the server, in process.
  void HandleRequest(const HttpRequest &request, HttpResponse &response);
  const RouteTable &Routes() const noexcept { return routes_; }
  // The app's slug, as signed update messages name it.
  static constexpr const char *kAppSlug = "zavora-radio";
  // True once the restart route accepted a restart into a staged update: the
  // process installs and runs it after Stop() (InstallStagedUpdate).
  bool RestartRequested() const noexcept { return restart_requested_.load(); }
  TZavoraManager &Suite() noexcept { return *suite_; }

 private:
  AppFolders folders_;
  std::uint16_t port_;
  std::string address_;  // set by Start() before the listener's thread starts, read-only afterwards
  std::unique_ptr<TRadioDB> db_;
  std::unique_ptr<TZavoraManager> suite_;
  std::unique_ptr<TZavoraStaffAccess> staff_;
  std::unique_ptr<TZavoraBackups> backups_;
  std::unique_ptr<TZavoraBusiness> business_;
  std::unique_ptr<TZavoraSync> sync_;
  std::unique_ptr<TZavoraUpdates> updates_;
  std::unique_ptr<TZavoraHardware> hardware_;
  std::unique_ptr<TZavoraMessaging> messaging_;
  std::unique_ptr<TZavoraPayments> payments_;
  std::unique_ptr<TSharedMediaManager> media_;
  std::unique_ptr<UiRoutes> ui_;
  std::unique_ptr<StateRoutes> state_;
  std::unique_ptr<StationServices> stations_;
  std::unique_ptr<ListenerService> listener_;
  RouteTable routes_;  // filled by the constructor, read-only afterwards
  std::unique_ptr<TRadioApiThread> api_;
  std::atomic<bool> restart_requested_{false};
  // Started once by the restart route (on a connection thread, before the
  // server stops); joined by Stop() after the server, so never touched twice.
  std::thread restart_thread_;
};

}  // namespace zavora
