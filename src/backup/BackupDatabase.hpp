#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The station database in backups: a consistent copy of a database that the
// section store has open, and the restore that puts an archive's copy back
// while the store keeps its connection.
namespace zavora {

// Schema name under which a restore attaches the archive's database.
inline constexpr std::string_view kRestoreSchema = "bkp_src";
// Suffix of the copy of the live database kept beside it by each restore.
inline constexpr std::string_view kPreRestoreSuffix = ".pre_restore.bak";

inline constexpr std::string_view kDatabaseTooShort = "Backup copy appears incomplete.";
inline constexpr std::string_view kDatabaseNotSqlite = "Backup copy could not be opened.";

// The bytes of a consistent copy of `database`, made with SQLite's online
// backup (source opened read-only, 4000 ms busy time-out) into a file of
// `scratch_folder` that is removed again. When SQLite cannot copy it, the
// file's own bytes; nullopt when the file is missing or unreadable. The copy
// is in rollback-journal mode, so it opens on its own without a WAL file.
// Never throws.
std::optional<std::string> SnapshotDatabase(const std::filesystem::path &database,
                                            const std::filesystem::path &scratch_folder) noexcept;

// Why `bytes` cannot be a database to restore: fewer than 100 bytes, or no
// SQLite header. nullopt when they pass these checks.
std::optional<std::string_view> CheckDatabaseBytes(std::string_view bytes) noexcept;

struct DatabaseRestoreResult {
  bool ok = false;
  std::string error;
};

// Puts the database held in `bytes` in place of the one at `live`:
// 1. the checks of CheckDatabaseBytes;
// 2. a snapshot of the live database is kept beside it with the suffix
//    ".pre_restore.bak";
// 3. the copy is written to `scratch_folder` and attached as bkp_src to a
//    connection of its own on the live file (5000 ms busy time-out); inside
//    one immediate transaction every table of the copy is emptied in the live
//    database and refilled from the copy (sqlite_sequence too when the copy
//    has it). Tables found only in the live database keep their rows.
// 4. When that merge cannot run (the tables differ), it is rolled back and the
//    copy replaces the live database whole, through SQLite's online backup
//    into the live file, so that connections that have it open (the section
//    store) stay valid and see the new content. A missing live file, or one
//    that is not a database, is written as a file instead.
// Other connections see either the old content or the restored one. Never
// throws.
DatabaseRestoreResult RestoreDatabase(const std::filesystem::path &live, const std::filesystem::path &scratch_folder,
                                      std::string_view bytes) noexcept;

}  // namespace zavora
