#pragma once

#include "common/RouteTable.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zavora {

class StateRoutes;
class TRadioApiThread;
class TRadioDB;
class TSharedMediaManager;
class TZavoraBackups;
class TZavoraHardware;
class TZavoraMessaging;
class TZavoraPayments;
class TZavoraManager;
class TZavoraStaffAccess;
class UiRoutes;

// The one owner of every piece of the running engine. The constructor opens
// the store, builds the suite manager and its features, the media manager and
// the page's routes, and fills the route table in order of precedence (suite,
// media, page files and station icons, state routes). Start() starts the
// suite's threads and the server; Stop() ends them in order: the server first
// (requests in flight finish), then the background threads, then the pieces
// in reverse order of creation, the store last (commit and checkpoint).
//
// Threads it owns, through its pieces: "zavora-api" (the server thread, and
// the connection threads under it), "zavora-sched" (the suite's scheduler),
// the suite's update check threads, and the media manager's recording thread.
class Engine {
 public:
  // Throws on error (a store that cannot be opened, folders that cannot be
  // created), with a message for the user.
  Engine(std::filesystem::path app_dir, std::uint16_t port);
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
  TZavoraManager &Suite() noexcept { return *suite_; }

 private:
  std::filesystem::path app_dir_;
  std::uint16_t port_;
  std::unique_ptr<TRadioDB> db_;
  std::unique_ptr<TZavoraManager> suite_;
  std::unique_ptr<TZavoraStaffAccess> staff_;
  std::unique_ptr<TZavoraBackups> backups_;
  std::unique_ptr<TZavoraHardware> hardware_;
  std::unique_ptr<TZavoraMessaging> messaging_;
  std::unique_ptr<TZavoraPayments> payments_;
  std::unique_ptr<TSharedMediaManager> media_;
  std::unique_ptr<UiRoutes> ui_;
  std::unique_ptr<StateRoutes> state_;
  RouteTable routes_;  // filled by the constructor, read-only afterwards
  std::unique_ptr<TRadioApiThread> api_;
};

}  // namespace zavora
