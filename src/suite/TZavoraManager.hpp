#pragma once

#include "common/RouteTable.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"
#include "suite/TZavoraNotifications.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zavora {

class TZavoraBackupSchedulerThread;
class TZavoraBgThread;

// The suite manager: what the maker's applications share. It serves the app
// icon and the two shared ui resources, answers the suite's own routes under
// "/api/zavora/" (info, sync ping, open-url, integrations and the test of the
// maker's service address, notifications),
// and runs the suite's background threads for the features that plug into it.
//
// Owned by the engine. Owns, in order of creation: the core (identity,
// folders, manager lock, record files), the notifications, the scheduler
// thread and the update check threads. Features in folders of their own
// (staff access, backups, ...) take the core and add their own routes and
// tasks; they are created after the manager and destroyed before it, and
// Stop() is called before they go, so no thread of the manager runs a task
// of a feature that is gone.
class TZavoraManager {
 public:
  using Task = std::function<void()>;

  // Builds the core and the notifications; starts no thread. `lan_served`:
  // the server listens on the network, not only on 127.0.0.1.
  TZavoraManager(std::string app_slug, std::string app_name, AppFolders folders, std::uint16_t port,
                 bool lan_served = true);
  // The data folders beside the executable, in `app_dir`.
  TZavoraManager(std::string app_slug, std::string app_name, std::filesystem::path app_dir,
                 std::uint16_t port, bool lan_served = true);
  TZavoraManager(const TZavoraManager &) = delete;
  TZavoraManager &operator=(const TZavoraManager &) = delete;
  // Stop(), if it has not run.
  ~TZavoraManager();

  // The manager's routes; every "/api/zavora/" path that no route serves
  // answers 404 "Requested action is not available.".
  void AddRoutes(RouteTable &routes);

  // Tasks of the features, added before Start(): due-checks run on the
  // scheduler thread every 20 s; background steps run, in the order added,
  // in each background pass.
  void AddDueCheck(Task task);
  void AddBackgroundStep(Task task);

  // Starts the scheduler thread and the first update check.
  void Start();
  // Raises the stop signal (so a task in progress gives up at its next step)
  // and joins every thread. Idempotent.
  void Stop();

  // Starts one update check thread: it waits 1.2 s, then runs one
  // background pass.
  void StartUpdateCheck();

  // The background pass (scheduler thread once a minute, update check
  // threads): one at a time; a pass that finds another running ends at once.
  void BackgroundPass();

  SuiteCore &Core() noexcept { return core_; }
  TZavoraNotifications &Notifications() noexcept { return notifications_; }

 private:
  void ServeSharedResource(std::string_view path, SuiteReply &reply) const;
  void Info(SuiteRequest &request, SuiteReply &reply);
  void SyncPing(SuiteRequest &request, SuiteReply &reply);
  void OpenUrl(SuiteRequest &request, SuiteReply &reply);
  void SaveIntegrations(SuiteRequest &request, SuiteReply &reply);
  // POST "/api/zavora/cloud/test": GET "/api/health" of the body's
  // `cloudServiceUrl`, or of the address in use when it is blank. The answer
  // names the address tried in `address`.
  void TestCloudService(SuiteRequest &request, SuiteReply &reply);
  void RunDueChecks();

  SuiteCore core_;
  TZavoraNotifications notifications_;
  std::vector<Task> due_checks_;        // filled before Start(), read-only afterwards
  std::vector<Task> background_steps_;  // filled before Start(), read-only afterwards

  std::unique_ptr<TZavoraBackupSchedulerThread> scheduler_;
  std::mutex threads_mutex_;  // guards update_checks_
  std::vector<std::unique_ptr<TZavoraBgThread>> update_checks_;
};

}  // namespace zavora
