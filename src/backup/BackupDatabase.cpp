#include "backup/BackupDatabase.hpp"

#include "common/Files.hpp"
#include "common/Log.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "outside/Sqlite.hpp"
#include "backup/BackupFiles.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

namespace zavora {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kSnapshotBusy{4000};
constexpr std::chrono::milliseconds kRestoreBusy{5000};
constexpr std::string_view kSqliteHeader = "SQLite format 3";

// "<prefix><thread id>_<monotonic ms>.sqlite3" in the scratch folder: calls on
// different threads, or one after another on the same thread, never share it.
fs::path ScratchPath(const fs::path &folder, std::string_view prefix) {
  return folder / Format("%.*s%ld_%llu.sqlite3", int(prefix.size()), prefix.data(), long(::gettid()),
                         static_cast<unsigned long long>(MonotonicMs()));
}

// Removes a scratch database and the files SQLite may have left beside it.
void RemoveDatabaseFiles(const fs::path &path) noexcept {
  std::error_code ignored;
  for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path file = path;
    file += suffix;
    fs::remove(file, ignored);
  }
}

// A scratch database file removed with its side files when this goes away.
class ScratchFile {
 public:
  explicit ScratchFile(fs::path path) : path_(std::move(path)) {}
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;
  ~ScratchFile() { RemoveDatabaseFiles(path_); }
  const fs::path &Path() const noexcept { return path_; }

 private:
  fs::path path_;
};

// A connection for the restore: archives come from outside, so their schema
// is not trusted (no functions with side effects run from it, no writes to
// shadow tables or to the schema itself).
std::unique_ptr<sqlite::Database> OpenGuarded(const fs::path &path, int flags) {
  auto db = std::make_unique<sqlite::Database>(path, flags | SQLITE_OPEN_NOMUTEX);
  db->DistrustSchema();
  db->SetBusyTimeout(kRestoreBusy);
  return db;
}

std::string QuoteIdentifier(std::string_view name) { return "\"" + ReplaceAll(std::string(name), "\"", "\"\"") + "\""; }
std::string QuoteLiteral(std::string_view text) { return "'" + ReplaceAll(std::string(text), "'", "''") + "'"; }

// The merge of the restore: tables of the attached copy emptied and refilled
// in the live database inside one immediate transaction. Throws
// sqlite::Error when it cannot run; the transaction is then rolled back.
void MergeAttached(sqlite::Database &db, const fs::path &scratch) {
  db.Exec("ATTACH DATABASE " + QuoteLiteral(scratch.string()) + " AS " + std::string(kRestoreSchema) + ";");
  std::vector<std::string> tables;
  bool has_sequence = false;
  {
    sqlite::Statement list(db, "SELECT name FROM bkp_src.sqlite_master WHERE type='table';");
    while (list.Step()) {
      std::string name(list.ColumnText(0));
      std::string lower = LowerAscii(name);
      if (lower == "sqlite_sequence")
        has_sequence = true;
      else if (!StartsWith(lower, "sqlite_"))
        tables.push_back(std::move(name));
    }
  }
  std::string sql = "PRAGMA foreign_keys=OFF; BEGIN IMMEDIATE;";
  for (const std::string &name : tables) {
    std::string q = QuoteIdentifier(name);
    sql += " DELETE FROM main." + q + ";";
    sql += " INSERT INTO main." + q + " SELECT * FROM bkp_src." + q + ";";
  }
  if (has_sequence)
    sql += " DELETE FROM main.sqlite_sequence; INSERT INTO main.sqlite_sequence SELECT * FROM bkp_src.sqlite_sequence;";
  sql += " COMMIT; PRAGMA foreign_keys=ON;";
  try {
    db.Exec(sql);
  } catch (const sqlite::Error &) {
    db.ExecIgnoringErrors("ROLLBACK; PRAGMA foreign_keys=ON; DETACH DATABASE bkp_src;");
    throw;
  }
  db.ExecIgnoringErrors("DETACH DATABASE bkp_src;");
}

// The copy in place of the live database, whole. Through the online backup
// when the live file is a database, so that other connections keep a valid
// handle (a file renamed over it would leave them on the old file and pair
// the new one with the old write-ahead log).
DatabaseRestoreResult ReplaceWhole(const fs::path &live, const fs::path &scratch, std::string_view bytes) {
  DatabaseRestoreResult result;
  std::error_code error;
  if (!fs::exists(live, error) || scratch.empty()) {
    ReplaceFileResult written = ReplaceFile(live, bytes);
    result.ok = written.ok;
    result.error = written.error;
    return result;
  }
  int rc = SQLITE_DONE;
  std::string message;
  try {
    auto target = OpenGuarded(live, SQLITE_OPEN_READWRITE);
    auto source = OpenGuarded(scratch, SQLITE_OPEN_READONLY);
    sqlite::CopyDatabase(*target, *source, kRestoreBusy);
  } catch (const sqlite::Error &e) {
    rc = e.Code();
    message = e.what();
  }
  if (rc == SQLITE_DONE) {
    result.ok = true;
  } else if ((rc & 0xFF) == SQLITE_NOTADB) {
    // Not a database: nothing can hold it open as one.
    ReplaceFileResult written = ReplaceFile(live, bytes);
    result.ok = written.ok;
    result.error = written.error;
  } else {
    result.error = message;
  }
  return result;
}

}  // namespace

std::optional<std::string> SnapshotDatabase(const fs::path &database, const fs::path &scratch_folder) noexcept {
  try {
    std::error_code error;
    if (!fs::is_regular_file(database, error)) return std::nullopt;
    fs::create_directories(scratch_folder, error);
    ScratchFile scratch(ScratchPath(scratch_folder, "snap_"));
    bool copied = false;
    try {
      sqlite::Database source(database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
      source.SetBusyTimeout(kSnapshotBusy);
      sqlite::Database copy(scratch.Path());
      sqlite::CopyDatabase(copy, source, kSnapshotBusy);
      copied = true;
      // A copy of a WAL database says WAL in its header; make it a file that
      // stands on its own.
      copy.Exec("PRAGMA journal_mode=DELETE;");
    } catch (const sqlite::Error &) {
      copied = false;
    }
    if (copied)
      if (std::optional<std::string> bytes = ReadWholeFile(scratch.Path())) return bytes;
    return ReadWholeFile(database);
  } catch (...) {
    LogCurrentException(LogLevel::kWarning, "backup", "Taking a snapshot of the database");
    return std::nullopt;
  }
}

std::optional<std::string_view> CheckDatabaseBytes(std::string_view bytes) noexcept {
  if (bytes.size() < 100) return kDatabaseTooShort;
  if (bytes.substr(0, kSqliteHeader.size()) != kSqliteHeader) return kDatabaseNotSqlite;
  return std::nullopt;
}

DatabaseRestoreResult RestoreDatabase(const fs::path &live, const fs::path &scratch_folder,
                                      std::string_view bytes) noexcept {
  DatabaseRestoreResult result;
  try {
    if (std::optional<std::string_view> problem = CheckDatabaseBytes(bytes)) {
      result.error = *problem;
      return result;
    }
    std::error_code error;
    if (!fs::exists(live, error)) return ReplaceWhole(live, {}, bytes);

    if (std::optional<std::string> current = SnapshotDatabase(live, scratch_folder)) {
      fs::path keep = live;
      keep += kPreRestoreSuffix;
      ReplaceFile(keep, *current);  // best effort: the restore goes on without it
    }

    ScratchFile scratch(ScratchPath(scratch_folder, "restore_"));
    ReplaceFileResult written = ReplaceFile(scratch.Path(), bytes);
    if (!written.ok) {
      result.error = written.error;
      return result;
    }
    try {
      auto db = OpenGuarded(live, SQLITE_OPEN_READWRITE);
      MergeAttached(*db, scratch.Path());
      result.ok = true;
      return result;
    } catch (const sqlite::Error &) {
      // The tables differ (or the file could not be opened): the whole copy.
    }
    return ReplaceWhole(live, scratch.Path(), bytes);
  } catch (const std::exception &e) {
    result.error = e.what();
  } catch (...) {
    result.error = "The database could not be restored.";
  }
  return result;
}

}  // namespace zavora
