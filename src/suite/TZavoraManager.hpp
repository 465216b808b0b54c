#pragma once

#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"
#include "suite/SuiteRouteTable.hpp"
#include "suite/TZavoraBackups.hpp"
#include "suite/TZavoraNotifications.hpp"
#include "suite/TZavoraStaffAccess.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zavora {

class TZavoraBackupSchedulerThread;
class TZavoraBgThread;

// The suite manager: the features the maker's applications share, and the
// request entry that sees every request before the engine's own routes. It
// serves the app icon and the two shared ui resources, runs the staff access
// gate over every "/api/" request, and answers every "/api/zavora/" path.
//
// Owned by the API server thread. Owns, in order of creation: the core
// (identity, folders, manager lock, record files), the features, the route
// table, the scheduler thread and the update check threads. The destructor
// raises the stop signal and joins every thread before anything else goes.
//
// A feature is added as a component that takes the core (and whatever other
// component it calls), is created in the constructor, and adds its routes
// to the table there: exact method and path pairs, or a whole folder.
class TZavoraManager {
 public:
  TZavoraManager(std::string app_slug, std::string app_name, std::filesystem::path app_dir,
                 std::uint16_t port);
  TZavoraManager(const TZavoraManager &) = delete;
  TZavoraManager &operator=(const TZavoraManager &) = delete;
  ~TZavoraManager();

  // Starts one update check thread: it waits 1.2 s, then runs one
  // background pass.
  void StartUpdateCheck();
  // Shutdown step: launches a staged update, if there is one.
  void LaunchStagedUpdate();

  // The request entry, on an API connection thread. `method` is upper case,
  // `path` has no query, `query` is raw. True when the suite took the
  // request and filled `reply`. Route failures are thrown to the caller.
  bool HandleRequest(const std::string &method, const std::string &path, const std::string &query,
                     const std::string &body, SuiteReply &reply);

  // The background pass (scheduler thread once a minute, update check
  // threads): one at a time; a pass that finds another running ends at once.
  void BackgroundPass();

  SuiteCore &Core() noexcept { return core_; }
  TZavoraNotifications &Notifications() noexcept { return notifications_; }

 private:
  void AddRoutes();
  bool ServeSharedResource(const std::string &path, SuiteReply &reply) const;
  void Info(SuiteRequest &request, SuiteReply &reply);
  void SyncPing(SuiteRequest &request, SuiteReply &reply);
  void OpenUrl(SuiteRequest &request, SuiteReply &reply);
  void SaveIntegrations(SuiteRequest &request, SuiteReply &reply);

  SuiteCore core_;
  TZavoraNotifications notifications_;
  TZavoraStaffAccess staff_;
  TZavoraBackups backups_;
  SuiteRouteTable routes_;  // filled by the constructor, read-only afterwards

  std::unique_ptr<TZavoraBackupSchedulerThread> scheduler_;
  std::mutex threads_mutex_;  // guards update_checks_
  std::vector<std::unique_ptr<TZavoraBgThread>> update_checks_;
};

}  // namespace zavora
