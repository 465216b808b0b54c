/*
 * Checks the online backup helpers: CopyDatabase copies a database that another connection holds
 * open in WAL mode, replaces what the destination held, and reports failures as sqlite::Error
 * carrying SQLite's result code. A destination locked by another connection is retried until the
 * time given runs out.
 */
#include "outside/Sqlite.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace zavora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string Names(sqlite::Database &db) {
  // Joins all names of table t in id order into one comma-separated text, or gives an empty string
  // if the statement yields no row.
  sqlite::Statement list(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM t ORDER BY id);");
  return list.Step() ? std::string(list.ColumnText(0)) : "";
}

}  // namespace

// The source stays in use (write-ahead log, another connection holding it
// open) while the copy runs, as the section store does during a backup.
TEST(Sqlite, OnlineBackupCopiesADatabaseInUse) {
  test::TempDir dir;
  sqlite::Database source(dir.Path() / "live.sqlite3");
  source.Exec("PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
              "INSERT INTO t(name) VALUES ('one'), ('two');");
  // A second, read-only connection keeps the source open during the copy.
  sqlite::Database reader(dir.Path() / "live.sqlite3", SQLITE_OPEN_READONLY);
  ASSERT_EQ("one,two", Names(reader));

  sqlite::Database copy(dir.Path() / "copy.sqlite3");
  copy.Exec("CREATE TABLE old(x); INSERT INTO old VALUES (1);");
  sqlite::CopyDatabase(copy, source, 1000ms);
  EXPECT_EQ("one,two", Names(copy));
  sqlite::Statement old(copy, "SELECT count(*) FROM sqlite_master WHERE name='old';");
  ASSERT_TRUE(old.Step());
  EXPECT_EQ(0, old.ColumnInt(0));  // the copy replaces, it does not merge
}

TEST(Sqlite, OnlineBackupFailuresCarrySqlitesCodeAndMessage) {
  test::TempDir dir;
  sqlite::Database source(dir.Path() / "live.sqlite3");
  source.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t(name) VALUES ('one');");

  try {
    // Starting a backup from a connection onto itself must throw, with a message.
    sqlite::OnlineBackup same(source, source);
    ADD_FAILURE() << "a copy onto itself started";
  } catch (const sqlite::Error &e) {
    EXPECT_NE(std::string(e.what()), "");
  }

  sqlite::Database(dir.Path() / "readonly.sqlite3").Exec("CREATE TABLE x(y);");
  // The file gets a table through a writable connection before it is opened read-only.
  sqlite::Database readonly(dir.Path() / "readonly.sqlite3", SQLITE_OPEN_READONLY);
  try {
    sqlite::CopyDatabase(readonly, source, 100ms);
    ADD_FAILURE() << "copied into a read-only connection";
  } catch (const sqlite::Error &e) {
    // Masking with 0xFF reduces an extended result code to its primary code.
    EXPECT_EQ(SQLITE_READONLY, e.Code() & 0xFF) << e.what();
  }

  // A destination locked by another connection: retried until the time is up.
  sqlite::Database destination(dir.Path() / "locked.sqlite3");
  destination.Exec("CREATE TABLE x(y);");
  sqlite::Database holder(dir.Path() / "locked.sqlite3");
  // The open exclusive transaction keeps every other connection from writing the file.
  holder.Exec("BEGIN EXCLUSIVE; INSERT INTO x VALUES (1);");
  const auto start = std::chrono::steady_clock::now();
  try {
    sqlite::CopyDatabase(destination, source, 200ms);
    ADD_FAILURE() << "copied into a locked database";
  } catch (const sqlite::Error &e) {
    EXPECT_EQ(SQLITE_BUSY, e.Code() & 0xFF) << e.what();
  }
  // The failed call took at least its full 200 ms, so it kept retrying instead of failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  holder.Exec("ROLLBACK;");
  // Once the lock is released, the same copy succeeds.
  sqlite::CopyDatabase(destination, source, 200ms);
  EXPECT_EQ("one", Names(destination));
}
