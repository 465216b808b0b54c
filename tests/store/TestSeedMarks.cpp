// A start whose store already holds the seed skips the seed work; what it
// leaves in the store is the same as a start that does all of it.
#include "StoreFixture.hpp"

#include "common/Text.hpp"
#include "outside/Sqlite.hpp"

#include <fstream>

using namespace zavora;
using zavora::test::StoreTest;

namespace {

using Rows = std::map<std::string, std::string>;

Rows Table(const std::filesystem::path &db_path, const char *table) {
  sqlite::Database db(db_path);
  sqlite::Statement statement(db, std::string("SELECT k, v FROM ") + table + ";");
  Rows rows;
  while (statement.Step()) rows[std::string(statement.ColumnText(0))] = std::string(statement.ColumnText(1));
  return rows;
}

void Exec(const std::filesystem::path &db_path, const std::string &sql) {
  sqlite::Database db(db_path);
  db.Exec(sql);
}

std::string Station(int i, const std::string &favicon) {
  return Format(R"({"id":"st_xx_%03d","name":"Station %d","url":"http://s/%d","favicon":"%s"})", i, i, i,
                favicon.c_str());
}

// Every third station of the seed has no icon unless `all_icons`.
std::string Seed(const std::string &icon_base, bool all_icons = false) {
  std::string text = "[";
  for (int i = 0; i < 40; ++i)
    text += (i ? "," : "") + Station(i, i % 3 || all_icons ? icon_base + std::to_string(i) : "");
  return text + "]";
}

class SeedMarks : public StoreTest {
 protected:
  // Opens the store twice from the same files, once as it is and once with
  // the marks removed (the whole seed work), and expects the same sections.
  void ExpectShortcutChangesNothing(const std::string &what) {
    Close();
    std::filesystem::path copy = dir_.Path() / "full";
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy / "data");
    if (std::filesystem::exists(AppDir() / "ui"))
      std::filesystem::copy(AppDir() / "ui", copy / "ui", std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(DbPath(), copy / "data" / "zavora_radio.sqlite3");
    Exec(copy / "data" / "zavora_radio.sqlite3", "DELETE FROM app_seed_marks;");
    { TRadioDB full(copy / "data" / "zavora_radio.sqlite3", copy); }
    Open();
    Close();
    EXPECT_EQ(Table(copy / "data" / "zavora_radio.sqlite3", "app_sections"), Table(DbPath(), "app_sections")) << what;
    EXPECT_EQ(3u, Table(DbPath(), "app_seed_marks").size()) << what;
  }
};

}  // namespace

TEST_F(SeedMarks, ShortcutLeavesTheSameStoreAsTheWholeSeedWork) {
  WriteSeed(Seed("/api/station-icon/st_xx_"));
  Open();
  ExpectShortcutChangesNothing("second start");

  // The user's own writes between starts: a web icon on a catalogue station
  // in the recent list, and a catalogue station without its icon.
  {
    TRadioDB &db = Open();
    db.PutSection("recent", "[" + Station(4, "https://web/4.png") + "]");
    db.PutSection("stations", "[" + Station(3, "") + "," + Station(5, "") + "," + Station(7, "https://web/7.png") + "]");
    Close();
  }
  EXPECT_EQ(0u, Table(DbPath(), "app_seed_marks").count("recent"));
  ExpectShortcutChangesNothing("after writes");
  EXPECT_NE(std::string::npos, Open().GetSection("recent", "").find("/api/station-icon/st_xx_4"));

  // Another seed: the work is redone with it (station 3 had no icon before).
  EXPECT_NE(std::string::npos, Open().GetSection("stations", "").find(Station(3, "")));
  WriteSeed(Seed("https://logos/", true));
  Open();
  ExpectShortcutChangesNothing("changed seed");
  EXPECT_NE(std::string::npos, Open().GetSection("stations", "").find(Station(3, "https://logos/3")));

  // A change made by another connection (a restore) drops the marks of what
  // it wrote, and the next start repairs it.
  Close();
  Exec(DbPath(), "UPDATE app_sections SET v = '[" + Station(1, "") + "]' WHERE k = 'recent';");
  EXPECT_EQ(0u, Table(DbPath(), "app_seed_marks").count("recent"));
  EXPECT_EQ("[" + Station(1, "https://logos/1") + "]", Open().GetSection("recent", ""));
  ExpectShortcutChangesNothing("after a restore");
}

TEST_F(SeedMarks, NoSeedFileIsASeedToo) {
  Open();
  ExpectShortcutChangesNothing("built-in seed");
  EXPECT_EQ(TRadioDB::BuiltInSeedJSON(), Open().GetSection("stations", ""));
}

TEST_F(SeedMarks, AnUnchangedSeedFileIsNotReadAgain) {
  WriteSeed(Seed("https://logos/"));
  Open();
  Close();
  // The same file identity (inode, size, modification time) with other
  // bytes: the store takes the mark it remembered and reads nothing.
  const std::filesystem::path seed = AppDir() / "ui" / "stations_seed.json";
  const auto modified = std::filesystem::last_write_time(seed);
  {
    std::fstream file(seed, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file << "{";  // no longer an array: a read would fall back to the built-in seed
  }
  std::filesystem::last_write_time(seed, modified);
  const std::string before = Open().GetSection("stations", "");
  EXPECT_NE(std::string::npos, before.find("https://logos/1"));
  // A touch is a new identity: the file is read, found unusable, and the
  // seed work is done with the built-in seed.
  Close();
  std::filesystem::last_write_time(seed, modified + std::chrono::seconds(5));
  Open();
  ExpectShortcutChangesNothing("touched seed");
}
