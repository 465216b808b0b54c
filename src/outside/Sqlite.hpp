#pragma once

#include <sqlite3.h>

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
  // Runs one or more statements. Throws Error on failure.
  void Exec(std::string_view sql);
  // Runs statements and ignores any failure.
  void ExecIgnoringErrors(std::string_view sql) noexcept;
  std::string LastErrorMessage() const;
  bool InTransaction() const noexcept;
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

// Throws Error built from the connection's current error.
[[noreturn]] void ThrowError(sqlite3 *db, int code, std::string_view context = {});

}  // namespace zavora::sqlite
