/*
 * Tests reading and writing named section rows: name trimming, empty text, exact name matching and
 * patches. It also checks that an orderly close leaves an empty journal and that writes from
 * another connection are seen while the store is open.
 */
#include "StoreFixture.hpp"

#include "outside/Sqlite.hpp"

using namespace zavora;
using zavora::test::StoreTest;

using Sections = StoreTest;

// Writes trim the name, but reads and existence checks do not, so " settings " is not found.
TEST_F(Sections, NamesAreTrimmedOnWritesOnly) {
  TRadioDB &db = Open();
  db.PutSection(" settings ", "{\"theme\":\"dark\"}");
  EXPECT_EQ("{\"theme\":\"dark\"}", db.GetSection("settings", ""));
  EXPECT_FALSE(db.SectionExists(" settings "));
  // A name that is blank after trimming writes nothing.
  db.PutSection("   ", "1");
  EXPECT_FALSE(db.SectionExists(""));
}

// Empty or whitespace-only text is stored and the row exists, yet reads give the fallback. A later
// write replaces the text.
TEST_F(Sections, EmptyTextIsStoredButReadAsMissing) {
  TRadioDB &db = Open();
  db.PutSection("x", "");
  EXPECT_TRUE(db.SectionExists("x"));
  EXPECT_EQ("[]", db.GetSection("x", "[]"));
  db.PutSection("x", "  \n");
  EXPECT_EQ("[]", db.GetSection("x", "[]"));
  db.PutSection("x", "2");
  db.PutSection("x", "3");
  EXPECT_EQ("3", db.GetSection("x", ""));
}

// "Recent" is a row of its own beside the default "recent", which still reads "[]".
TEST_F(Sections, NamesCompareExactly) {
  TRadioDB &db = Open();
  db.PutSection("Recent", "[1]");
  EXPECT_TRUE(db.SectionExists("recent"));  // the default section
  EXPECT_EQ("[1]", db.GetSection("Recent", ""));
  EXPECT_EQ("[]", db.GetSection("recent", ""));
  // Quotes and SQL in names are data, nothing more.
  db.PutSection("a'); DROP TABLE app_sections; --", "1");
  EXPECT_EQ("1", db.GetSection("a'); DROP TABLE app_sections; --", ""));
  // The settings row still being there shows the table survived the odd name.
  EXPECT_TRUE(db.SectionExists("settings"));
}

// Each member is stored as its JSON text, so null is stored as "null". The empty name is skipped,
// and a null patch writes nothing.
TEST_F(Sections, ApplyPatchWritesEachMemberInOrder) {
  TRadioDB &db = Open();
  json::object patch = ParseObjectOrEmpty(R"({"a":1,"b":{"c":true},"":5,"n":null})");
  db.ApplyPatch(&patch);
  EXPECT_EQ("1", db.GetSection("a", ""));
  EXPECT_EQ("{\"c\":true}", db.GetSection("b", ""));
  EXPECT_EQ("null", db.GetSection("n", ""));
  EXPECT_FALSE(db.SectionExists(""));
  db.ApplyPatch(nullptr);
}

TEST_F(Sections, OrderlyCloseLeavesNoJournalAndEverythingReopens) {
  {
    TRadioDB &db = Open();
    db.PutSection("favorites", "[\"x\"]");
    Close();
  }
  std::filesystem::path wal = DbPath();
  wal += "-wal";
  // After Close, the write-ahead journal is either gone or empty.
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  EXPECT_EQ("[\"x\"]", Open().GetSection("favorites", ""));
}

TEST_F(Sections, WritesThroughAnotherConnectionAreSeenAtOnce) {
  // A restore writes through its own connection while the store stays open:
  // the store's next read, search and write must see it and still succeed.
  TRadioDB &db = Open();
  std::string before = db.StateJSON();
  // The search runs before the other connection writes, so the store already holds a built index.
  db.SearchStations("", "", "", 5);
  {
    sqlite::Database other(DbPath());
    // The busy timeout lets the other connection wait for any lock the open store holds instead of
    // failing.
    other.Exec("PRAGMA busy_timeout=5000;");
    other.Exec(
        "INSERT OR REPLACE INTO app_sections (k, v) VALUES ('stations', "
        "'[{\"id\":\"r1\",\"name\":\"Restored FM\",\"url\":\"http://r/1\"}]');");
  }
  EXPECT_NE(before, db.StateJSON());
  EXPECT_NE(std::string::npos, db.SearchStations("restored", "", "", 5).find("\"total\":1,"));
  db.PutSection("recent", "[]");
  // The store's own write did not overwrite the restored stations.
  EXPECT_NE(std::string::npos, db.StateJSON().find("Restored FM"));
}
