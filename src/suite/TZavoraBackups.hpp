#pragma once

#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"
#include "suite/TZavoraNotifications.hpp"

namespace zavora {

// Backups: sealed archives of the data folder, scheduled and on-demand runs,
// retention, restore and the remote cloud copy. Owned by the manager, which
// creates it after the core and notifications and destroys it before them.
//
// Until the feature is built every backup route answers "not handled", so
// the request entry gives 404 "Requested action is not available.", and the
// due-check does nothing.
//
// What the suite core offers this feature (all thread-safe as noted):
// - identity: core.AppSlug(), AppName(), AppDir(), AppDirText() (ends in
//   "/"), Port(), MachineId();
// - folders: core.DataDir() (record files and the station database
//   "zavora_radio.sqlite3"), UpdatesDir() (scratch), BackupsDir() (default
//   local archive folder), UiDir(); all exist after construction;
// - the manager lock core.Lock() (re-entrant): hold it around every
//   read-modify-write of a record file, never across a web request, child
//   process or backup run; a restore holds it while it writes the restored
//   files and merges the database;
// - record files: core.LoadObject(suite::kBackupConfigFile, defaults),
//   core.LoadArray(...), core.Save(file, document) (atomic, indented, CR LF;
//   throws FileError), names in suite/SuiteConstants.hpp;
// - shutdown: core.Stopping() turns true when the manager is going; poll it
//   between slow steps of a due-check;
// - notices: notifications.Notify(title, body, force, kind) with kind
//   "backup", "error" or "restore" (takes the lock itself; throws FileError
//   when the notification list cannot be written);
// - suite/SuiteHelpers.hpp: SuiteWebRequest and SuiteJsonRequest (16 s, the
//   suite User-Agent), VendorBaseAddress(), BuiltInVendorBaseAddress() (the
//   cloud backup calls use this one), RunSuiteProcess, FileSha256Hex,
//   MachineIdentifier; outside/WebDownload.hpp: DownloadFile.
// The access gate has run before HandleRequest is called: a request that
// reaches it is allowed.
class TZavoraBackups {
 public:
  TZavoraBackups(SuiteCore &core, TZavoraNotifications &notifications);
  TZavoraBackups(const TZavoraBackups &) = delete;
  TZavoraBackups &operator=(const TZavoraBackups &) = delete;

  // Every request whose path begins with "/api/zavora/backup/", on an API
  // connection thread. Fills `reply` and returns true for a backup route
  // (matched on exact method and path); false when there is none, and the
  // entry answers 404 "Requested action is not available.". Exceptions
  // reach the API thread, which answers a JSON 500 with their message.
  bool HandleRequest(SuiteRequest &request, SuiteReply &reply);

  // The scheduler thread's backup due-check, every 20 s. Runs a backup when
  // the schedule says one is due. Exceptions are dropped by the scheduler.
  void RunDueCheck();

 private:
  SuiteCore &core_;
  TZavoraNotifications &notifications_;
};

}  // namespace zavora
