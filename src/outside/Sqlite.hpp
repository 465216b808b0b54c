#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// A thin RAII layer over the SQLite C library: one owner per connection and
// per statement, errors thrown with SQLite's own message.
namespace zavora::sqlite {

class Error : public std::runtime_error {
 public:
  Error(const std::string &message, int code) : std::runtime_error(message), code_(code) {}
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

class Database;

// A prepared statement. Parameters are bound by name (":k"); the statement is
// reset and its bindings cleared when it goes out of scope.
class Statement {
 public:
  Statement(Database &db, std::string_view sql);
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement();

  // Throws Error when the statement has no such parameter.
  Statement &Bind(const char *name, std::string_view text);
  Statement &Bind(const char *name, std::int64_t number);
  // Runs to the next row: true when a row is ready, false when done.
  // Throws Error on failure.
  bool Step();
  // Runs a statement that returns no rows (or ignores them).
  void Run();
  void Reset() noexcept;

  std::string_view ColumnText(int column) const noexcept;
  std::int64_t ColumnInt(int column) const noexcept;

 private:
  int ParameterIndex(const char *name) const;

  Database &db_;
  sqlite3_stmt *stmt_ = nullptr;
};

// One connection. Throws Error when the file cannot be opened.
class Database {
 public:
  explicit Database(const std::filesystem::path &path,
                    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;
  ~Database();

  sqlite3 *Handle() const noexcept { return db_; }
  // How long a statement waits for another connection's lock before it
  // fails as busy.
  void SetBusyTimeout(std::chrono::milliseconds wait) noexcept;
  // For files from outside: their schema is not trusted (no function with
  // side effects runs from it) and neither shadow tables nor the schema
  // itself can be written through this connection.
  void DistrustSchema() noexcept;
  // Runs one or more statements. Throws Error on failure.
  void Exec(std::string_view sql);
  // Runs statements and ignores any failure.
  void ExecIgnoringErrors(std::string_view sql) noexcept;
  bool InTransaction() const noexcept;
  // Gives back the memory of the connection's page cache that no statement
  // uses (after a write of megabytes the cache holds its pages).
  void ReleaseMemory() noexcept;
  // Rises whenever another connection commits to the file.
  std::int64_t DataVersion();

 private:
  sqlite3 *db_ = nullptr;
};

// Makes the database file and, where present, its journal, write-ahead log
// and shared-memory files readable by this account only (0600). SQLite gives
// the files it creates later the mode of the database file, so calling this
// right after opening covers them too. False when a file could not be
// changed; never throws.
bool RestrictToOwner(const std::filesystem::path &database) noexcept;

// SQLite's online backup: copies the "main" database of one connection into
// that of another page by page, while other connections keep using the
// source. Both connections must outlive it; the copy is finished (and the
// destination's lock released) when this goes away.
class OnlineBackup {
 public:
  // Throws Error with the destination's message when the copy cannot start
  // (the same connection twice, the destination in a read transaction).
  OnlineBackup(Database &destination, Database &source);
  OnlineBackup(OnlineBackup &&other) noexcept;
  OnlineBackup &operator=(OnlineBackup &&other) noexcept;
  ~OnlineBackup();

  // Copies every remaining page. While another connection's lock is in the
  // way the step is retried every 25 ms until `busy` has passed. The copy is
  // finished either way. Throws Error with SQLite's code and message on
  // error (busy or locked once `busy` has passed, read-only destination,
  // source not a database, ...).
  void CopyAll(std::chrono::milliseconds busy);

 private:
  void Finish() noexcept;

  sqlite3 *destination_ = nullptr;
  sqlite3_backup *backup_ = nullptr;
};

// OnlineBackup(destination, source).CopyAll(busy). Throws Error on error.
void CopyDatabase(Database &destination, Database &source, std::chrono::milliseconds busy);

// Throws Error built from the connection's current error.
[[noreturn]] void ThrowError(sqlite3 *db, int code, std::string_view context = {});

}  // namespace zavora::sqlite
