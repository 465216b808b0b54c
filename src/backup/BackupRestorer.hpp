#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavora {

// Brings an archive's record files and databases back into the data folder of
// the running engine. Every check (container, tag, document, application,
// each file's Base64, digest and database header) passes before anything is
// written; then, under the manager lock, record files are replaced whole and
// databases are merged table by table into the live file (RestoreDatabase),
// so the section store keeps its connection.
//
// The backup configuration is never restored, and names with "..", SQLite's
// side files and ".bak" copies are left out; a name with folder parts is
// restored under its bare file name.
class BackupRestorer {
 public:
  struct Setup {
    std::filesystem::path data_folder;
    std::filesystem::path scratch_folder;  // the app's "updates" folder
    std::string app_slug;
    std::recursive_mutex *lock = nullptr;  // the manager lock, held while writing
    // Called under the lock once every check has passed, before anything is
    // written, with the names of the data folder's files the restore will
    // replace: keeps them (the "before restore" archive) and returns that
    // archive's file name, answered as `beforeRestoreFile`. Throws (a message
    // a user can read) when they cannot be kept: nothing is restored then.
    std::function<std::string(const std::vector<std::string> &names)> before_write;
  };

  struct Outcome {
    int status = 200;
    std::string body;    // the JSON answer
    std::string notice;  // when restored: the message for the notification
  };

  // What the archive holds, without restoring anything: the same checks of
  // the container, document and application as Restore, then `ok`,
  // `backupCreatedAt`, `appName`, and `files` (each `name`, `kind` "record"
  // or "database", `sizeBytes`) for the entries Restore would write. Never
  // throws.
  Outcome Contents(std::string_view archive_bytes, std::string_view password) const;

  explicit BackupRestorer(Setup setup);

  // The archive file's bytes opened with `password` and restored. Never
  // throws: every failure is an answer with `ok` false.
  Outcome Restore(std::string_view archive_bytes, std::string_view password) const;

  // The bare file name an archive entry is restored under, or nullopt when
  // the entry is never restored by name (empty, "..", a side file).
  static std::optional<std::string> RestorableName(std::string_view raw_name);

 private:
  Setup setup_;
};

}  // namespace zavora
