/*
 * Tests what a store writes the first time it opens and how it treats the optional seed file.
 * Station() builds one station object, and Catalogue() joins several of them into a JSON array,
 * with at most one blocked name. The tests cover the built-in defaults, a seed file replacing the
 * built-in seed, blocked names being dropped, unusable files falling back, defaults filling only
 * missing rows, and the repair of icons when the store is reopened.
 */
#include "StoreFixture.hpp"

#include "common/Text.hpp"

using namespace zavora;
using zavora::test::StoreTest;

using Defaults = StoreTest;

namespace {

// The id is zero-padded to three digits, so i = 7 gives "st_xx_007". The name and favicon are
// pasted in unescaped, so they must not hold quotes or backslashes.
std::string Station(int i, const std::string &name, const std::string &favicon = "") {
  return Format(R"({"id":"st_xx_%03d","name":"%s","country":"X","cc":"XX","lang":"","tags":"",)"
                R"("url":"http://s/%d","quality":128,"verified":true,"favicon":"%s"})",
                i, name.c_str(), i, favicon.c_str());
}

// The default blocked_at of -1 never equals a loop index, so no station gets the blocked name.
std::string Catalogue(int count, int blocked_at = -1) {
  std::string text = "[\n";
  for (int i = 0; i < count; ++i) {
    if (i) text += ",\n";
    text += Station(i, i == blocked_at ? "My FAMILY Radio 316 Live" : "Station " + std::to_string(i));
  }
  return text + "\n]";
}

}  // namespace

TEST_F(Defaults, FirstStartWithoutSeedFileWritesEverySection) {
  TRadioDB &db = Open();
  EXPECT_EQ(TRadioDB::BuiltInSeedJSON(), db.GetSection("stations", ""));
  EXPECT_EQ(TRadioDB::DefaultSettingsJSON(), db.GetSection("settings", ""));
  EXPECT_EQ("[\"st_ke_001_hope_fm_kenya\",\"st_ke_005_capital_fm_kenya\",\"st_ke_014_kbc_radio_taifa\"]",
            db.GetSection("favorites", ""));
  auto presets = ParseJson(db.GetSection("presets", ""));
  ASSERT_TRUE(presets && presets->is_array());
  EXPECT_EQ(12u, presets->get_array().size());
  EXPECT_EQ("st_ke_024_ramogi_fm", presets->get_array()[5].get_string());
  EXPECT_TRUE(presets->get_array()[6].is_null());
  // The fallback "missing" is never what comes back, which shows these rows really exist and hold
  // "[]".
  for (const char *name : {"recent", "customStations", "recordings", "alarms"})
    EXPECT_EQ("[]", db.GetSection(name, "missing")) << name;
  auto seed = ParseJson(TRadioDB::BuiltInSeedJSON());
  ASSERT_TRUE(seed);
  // The built-in seed has six stations, which is the total the search tests expect from it.
  EXPECT_EQ(6u, seed->get_array().size());
}

TEST_F(Defaults, SeedFileReplacesTheBuiltInSeed) {
  // The stored text equals the catalogue without the two leading spaces and trailing newlines, so
  // only the outer whitespace is trimmed and the inner layout is kept byte for byte.
  WriteSeed("  " + Catalogue(300) + "\n\n");
  EXPECT_EQ(Catalogue(300), Open().GetSection("stations", ""));
}

TEST_F(Defaults, BlockedNamesAreDroppedFromTheSeed) {
  WriteSeed(Catalogue(300, 17));
  auto stations = ParseJson(Open().GetSection("stations", ""));
  ASSERT_TRUE(stations);
  // 299 is the 300 written minus the one entry at index 17 that carries a blocked name.
  EXPECT_EQ(299u, stations->get_array().size());
}

// The cases are an object, an empty array, text that is not JSON, blank text, and an array whose
// every station is blocked. Each one ends with the built-in seed.
TEST_F(Defaults, UnusableSeedFilesFallBackToTheBuiltInSeed) {
  for (const std::string &text :
       {std::string("{}"), std::string("[]"), std::string("not json"), std::string("  "),
        "[" + Station(1, "Lulu FM") + "," + Station(2, "TRUTH FM") + "]"}) {
    // Each case gets a folder of its own, so rows written by an earlier case cannot carry over.
    test::TempDir fresh;
    std::filesystem::create_directories(fresh.Path() / "ui");
    WriteFileAtomically(fresh.Path() / "ui" / "stations_seed.json", text);
    TRadioDB db(fresh.Path() / "data" / "db.sqlite3", fresh.Path());
    EXPECT_EQ(TRadioDB::BuiltInSeedJSON(), db.GetSection("stations", "")) << text;
  }
}

// A row that exists with empty text is not given a default again. Reads of it still return the
// caller's fallback.
TEST_F(Defaults, OnlyMissingRowsGetDefaults) {
  {
    TRadioDB &db = Open();
    db.PutSection("recent", "");
    db.PutSection("settings", "{\"theme\":\"dark\"}");
    Close();
  }
  TRadioDB &db = Open();
  EXPECT_TRUE(db.SectionExists("recent"));
  EXPECT_EQ("fallback", db.GetSection("recent", "fallback"));
  EXPECT_EQ("{\"theme\":\"dark\"}", db.GetSection("settings", ""));
}

// Stored stations take the seed's icon when they match a seed station by id or by address, with
// letter case ignored. Entries that match nothing, and entries that are not objects, stay as they
// are.
TEST_F(Defaults, IconRepairGivesStoredStationsTheSeedsIcons) {
  WriteSeed("[" + Station(1, "One", "/api/station-icon/st_xx_001") + "," +
            Station(2, "Two", "https://logo/2.png") + "]");
  {
    TRadioDB &db = Open();
    // Stored copies: a web icon where the seed has a local one, an empty icon
    // matched only by address in other letter case, an id in other case, a
    // station the seed does not know, and non-objects.
    db.PutSection("stations",
                  R"([{"id":"st_xx_001","name":"One","url":"http://s/1","favicon":"https://old/1.png"},)"
                  R"({"name":"Two","url":"HTTP://S/2","favicon":""},)"
                  R"({"id":"OTHER","name":"Other","url":"http://o","favicon":"https://keep.png"}])");
    db.PutSection("recent", R"([{"id":"ST_XX_001","name":"One","url":"x"},"text",7])");
    db.PutSection("favorites", R"(["st_xx_001"])");
    Close();
  }
  TRadioDB &db = Open();
  auto stations = ParseJson(db.GetSection("stations", ""));
  ASSERT_TRUE(stations);
  const auto &list = stations->get_array();
  EXPECT_EQ("/api/station-icon/st_xx_001", list[0].get_object().at("favicon").get_string());
  EXPECT_EQ("https://logo/2.png", list[1].get_object().at("favicon").get_string());
  EXPECT_EQ("https://keep.png", list[2].get_object().at("favicon").get_string());
  // The recent entry matches by id in other case and gets the favicon added as a new last member.
  // The string and the number are left untouched.
  EXPECT_EQ(R"([{"id":"ST_XX_001","name":"One","url":"x","favicon":"/api/station-icon/st_xx_001"},"text",7])",
            db.GetSection("recent", ""));
  // Favorites hold plain ids, not objects, so the repair leaves them alone.
  EXPECT_EQ(R"(["st_xx_001"])", db.GetSection("favorites", ""));
}

// Letter case and surrounding spaces do not matter, and "Radio 3166" counts as blocked. A bare
// first word, or the digits split by a space, does not count.
TEST(BlockedNames, Table) {
  for (const char *name : {"Lulu FM", " TRUTH FM 99 ", "family radio 316", "Radio 3166"})
    EXPECT_TRUE(TRadioDB::IsBlockedStationName(name)) << name;
  for (const char *name : {"Lulu", "Truth", "Radio 31 6", ""})
    EXPECT_FALSE(TRadioDB::IsBlockedStationName(name)) << name;
}
