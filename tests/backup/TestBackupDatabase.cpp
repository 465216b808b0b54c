#include "common/Files.hpp"
#include "outside/Sqlite.hpp"
#include "store/TRadioDB.hpp"
#include "backup/BackupDatabase.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// A data folder with the station database open in the section store, as it
// is while the engine runs, and a scratch folder.
class BackupDatabase : public ::testing::Test {
 protected:
  BackupDatabase() : data_(dir_.Path() / "data"), scratch_(dir_.Path() / "updates"), live_(data_ / "zavora_radio.sqlite3") {
    fs::create_directories(scratch_);
    store_ = std::make_unique<TRadioDB>(live_, dir_.Path());
  }

  // Runs SQL on a connection of its own.
  void Exec(const fs::path &path, const std::string &sql) {
    sqlite::Database db(path);
    db.SetBusyTimeout(std::chrono::milliseconds(5000));
    db.Exec(sql);
  }
  std::string Query(const fs::path &path, const std::string &sql) {
    sqlite::Database db(path, SQLITE_OPEN_READONLY);
    sqlite::Statement statement(db, sql);
    return statement.Step() ? std::string(statement.ColumnText(0)) : "<none>";
  }
  // A database file made from bytes, for looking into.
  fs::path Materialise(const std::string &bytes, const std::string &name) {
    fs::path path = dir_.Path() / name;
    WriteFileAtomically(path, bytes);
    return path;
  }
  bool ScratchIsEmpty() { return fs::is_empty(scratch_); }

  TempDir dir_;
  fs::path data_, scratch_, live_;
  std::unique_ptr<TRadioDB> store_;
};

}  // namespace

// The snapshot holds what the store committed (still in its write-ahead
// log), stands on its own as a rollback-journal database, and leaves nothing
// in the scratch folder.
TEST_F(BackupDatabase, SnapshotOfTheDatabaseInUse) {
  store_->PutSection("recent", "[\"st_ke_001\"]");
  ASSERT_TRUE(fs::exists(fs::path(live_.string() + "-wal")));
  std::optional<std::string> bytes = SnapshotDatabase(live_, scratch_);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::nullopt, CheckDatabaseBytes(*bytes));
  EXPECT_EQ(1, (*bytes)[18]) << "not in WAL mode";
  fs::path copy = Materialise(*bytes, "copy.sqlite3");
  EXPECT_EQ("[\"st_ke_001\"]", Query(copy, "SELECT v FROM app_sections WHERE k='recent';"));
  EXPECT_TRUE(ScratchIsEmpty());

  EXPECT_FALSE(SnapshotDatabase(data_ / "missing.sqlite3", scratch_));
  // A file SQLite cannot copy is taken as it is.
  WriteFileAtomically(data_ / "plain.db", "not a database at all");
  EXPECT_EQ("not a database at all", SnapshotDatabase(data_ / "plain.db", scratch_).value_or(""));
  EXPECT_TRUE(ScratchIsEmpty());
}

// The merge puts the archive's rows in place while the store keeps its
// connection: it reads the restored rows and goes on writing. Tables only
// the live database has keep their rows; sqlite_sequence follows the archive.
TEST_F(BackupDatabase, MergeKeepsTheStoreConnection) {
  Exec(live_, "CREATE TABLE log (id INTEGER PRIMARY KEY AUTOINCREMENT, line TEXT);"
              "INSERT INTO log(line) VALUES ('a'),('b');"
              "CREATE TABLE live_only (x TEXT); INSERT INTO live_only VALUES ('kept');");
  store_->PutSection("recent", "[\"archived\"]");
  std::string archived = SnapshotDatabase(live_, scratch_).value();

  store_->PutSection("recent", "[\"changed\"]");
  store_->PutSection("favorites", "[\"new\"]");
  Exec(live_, "INSERT INTO log(line) VALUES ('c'),('d'),('e');");
  ASSERT_EQ("[\"changed\"]", store_->GetSection("recent", ""));

  DatabaseRestoreResult result = RestoreDatabase(live_, scratch_, archived);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ("[\"archived\"]", store_->GetSection("recent", ""));
  EXPECT_NE("[\"new\"]", store_->GetSection("favorites", ""));
  EXPECT_EQ("2", Query(live_, "SELECT count(*) FROM log;"));
  EXPECT_EQ("2", Query(live_, "SELECT seq FROM sqlite_sequence WHERE name='log';"));
  EXPECT_EQ("kept", Query(live_, "SELECT x FROM live_only;"));
  store_->PutSection("recent", "[\"after\"]");
  EXPECT_EQ("[\"after\"]", Query(live_, "SELECT v FROM app_sections WHERE k='recent';"));

  // The database as it was before the restore stays beside it.
  fs::path kept = live_.string() + ".pre_restore.bak";
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ("[\"changed\"]", Query(kept, "SELECT v FROM app_sections WHERE k='recent';"));
  EXPECT_TRUE(ScratchIsEmpty());
}

// Bytes that cannot be a database are refused before anything is touched.
TEST_F(BackupDatabase, RefusesBytesThatAreNoDatabase) {
  store_->PutSection("recent", "[\"live\"]");
  std::string valid = SnapshotDatabase(live_, scratch_).value();
  struct Case {
    const char *label;
    std::string bytes;
    std::string_view error;
  };
  const Case cases[] = {
      {"99 bytes", valid.substr(0, 99), kDatabaseTooShort},
      {"empty", "", kDatabaseTooShort},
      {"no SQLite header", std::string(4096, 'x'), kDatabaseNotSqlite},
      {"header in lower case", "sqlite format 3" + valid.substr(15), kDatabaseNotSqlite},
  };
  for (const Case &c : cases) {
    DatabaseRestoreResult result = RestoreDatabase(live_, scratch_, c.bytes);
    EXPECT_FALSE(result.ok) << c.label;
    EXPECT_EQ(c.error, result.error) << c.label;
  }
  EXPECT_EQ("[\"live\"]", store_->GetSection("recent", ""));
  EXPECT_FALSE(fs::exists(live_.string() + ".pre_restore.bak"));
}

// An archive whose tables the live database lacks cannot be merged: the
// merge is rolled back and the archive's database replaces the live one
// whole, in place, so the store's connection reads the new content.
TEST_F(BackupDatabase, OtherSchemaReplacesTheDatabaseInPlace) {
  fs::path other = dir_.Path() / "other.sqlite3";
  Exec(other, "CREATE TABLE app_sections (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
              "INSERT INTO app_sections VALUES ('recent','[\"from other schema\"]');"
              "CREATE TABLE extra (n INTEGER); INSERT INTO extra VALUES (7);");
  std::string bytes = ReadWholeFile(other).value();
  store_->PutSection("recent", "[\"live\"]");

  DatabaseRestoreResult result = RestoreDatabase(live_, scratch_, bytes);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ("[\"from other schema\"]", store_->GetSection("recent", ""));
  EXPECT_EQ("7", Query(live_, "SELECT n FROM extra;"));
  EXPECT_EQ("ok", Query(live_, "PRAGMA integrity_check;"));
  store_->PutSection("recent", "[\"still writing\"]");
  EXPECT_EQ("[\"still writing\"]", store_->GetSection("recent", ""));
  EXPECT_TRUE(ScratchIsEmpty());
}

TEST_F(BackupDatabase, WritesAMissingOrBrokenFileWhole) {
  std::string bytes = SnapshotDatabase(live_, scratch_).value();
  fs::path fresh = data_ / "fresh.db";
  ASSERT_TRUE(RestoreDatabase(fresh, scratch_, bytes).ok);
  EXPECT_EQ(bytes, ReadWholeFile(fresh).value());

  fs::path broken = data_ / "broken.db";
  WriteFileAtomically(broken, std::string(8192, 'j'));
  DatabaseRestoreResult result = RestoreDatabase(broken, scratch_, bytes);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(bytes, ReadWholeFile(broken).value());
  EXPECT_TRUE(ScratchIsEmpty());
}
