// The compressed state document, its validator and the index built in the
// background follow every write.
#include "StoreFixture.hpp"

#include "common/Text.hpp"
#include "outside/Deflate.hpp"
#include "outside/Sqlite.hpp"

using namespace zavora;
using zavora::test::StoreTest;

using StateCache = StoreTest;

TEST_F(StateCache, GzipFormAndValidatorFollowEveryWrite) {
  TRadioDB &db = Open();
  std::set<std::string> tags;
  auto check = [&](const std::string &what) {
    std::string text = db.StateJSON();
    EXPECT_EQ(text, Gunzip(db.StateGzip({}, {}))) << what;
    EXPECT_EQ("{\"ok\":true,\"state\":" + text + "}", Gunzip(db.StateGzip("{\"ok\":true,\"state\":", "}")))
        << what;
    std::string tag = db.StateETag();
    EXPECT_EQ(tag, db.StateETag()) << what;
    EXPECT_TRUE(StartsWith(tag, "W/\"")) << tag;
    EXPECT_TRUE(tags.insert(tag).second) << what << " kept the tag of an earlier state";
  };
  check("opened");
  db.PutSection("favorites", "[\"a\"]");
  check("favorites");
  db.PutSection("zzz", "not json");
  check("a new section");
  db.PutSection("AAA", "  ");
  check("a blank section first");
  db.SaveSettings(nullptr);
  db.PutSection("favorites", "[\"b\"]");
  check("favorites again");
  // Written through another connection (a restore does this).
  {
    sqlite::Database other(DbPath());
    other.Exec("UPDATE app_sections SET v = '[1,2]' WHERE k = 'recent';");
  }
  check("another connection");
  // The same text again: the same document, the same tag.
  std::string tag = db.StateETag();
  db.PutSection("recent", "[1,2]");
  EXPECT_EQ(tag, db.StateETag());
}

TEST_F(StateCache, SearchSeesEveryStationWrite) {
  TRadioDB &db = Open();
  EXPECT_NE(std::string::npos, db.SearchStations("hope", "", "", 5).find("Hope FM Kenya"));
  for (int round = 0; round < 5; ++round) {
    std::string name = "Round " + std::to_string(round) + " FM";
    TRadioDB::PendingIndex before = db.PendingStationIndex();
    db.PutSection("customStations", R"([{"id":"c","name":")" + name + R"(","url":"http://c"}])");
    EXPECT_NE(std::string::npos, db.SearchStations("round", "", "", 5).find(name)) << round;
    // An index taken before the write is still answered (never left waiting).
    EXPECT_NE(nullptr, before.Get()) << round;
  }
  {
    sqlite::Database other(DbPath());
    other.Exec("UPDATE app_sections SET v = '[]' WHERE k = 'stations';");
  }
  EXPECT_EQ(std::string::npos, db.SearchStations("hope", "", "", 5).find("Hope FM Kenya"));
}
