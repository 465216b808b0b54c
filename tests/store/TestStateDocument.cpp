#include "StoreFixture.hpp"

using namespace zavora;
using zavora::test::StoreTest;

using StateDocument = StoreTest;

TEST_F(StateDocument, SectionsInByteOrderWithNullAndStringFallbacks) {
  TRadioDB &db = Open();
  db.PutSection("Zeta", " [1, 2] ");
  db.PutSection("blank", "   ");
  db.PutSection("hello", "hello");
  db.PutSection("inf", "1e400");
  std::string state = db.StateJSON();
  EXPECT_EQ(0u, state.find("{\"Zeta\":[1, 2],\"alarms\":[],\"blank\":null,"));
  EXPECT_NE(std::string::npos, state.find("\"hello\":\"hello\""));
  EXPECT_NE(std::string::npos, state.find("\"inf\":\"1e400\""));
  auto parsed = ParseJson(state);
  ASSERT_TRUE(parsed && parsed->is_object());
  EXPECT_EQ(12u, parsed->get_object().size());
}

TEST_F(StateDocument, FollowsEveryWrite) {
  TRadioDB &db = Open();
  std::string first = db.StateJSON();
  db.PutSection("recent", "[{\"id\":\"a\"}]");
  EXPECT_NE(first, db.StateJSON());
  EXPECT_NE(std::string::npos, db.StateJSON().find("\"recent\":[{\"id\":\"a\"}]"));
  db.PutSection("new", "\"quoted\"");
  EXPECT_NE(std::string::npos, db.StateJSON().find("\"new\":\"quoted\""));
}

TEST_F(StateDocument, SaveSettingsMergesAtTheTopLevel) {
  TRadioDB &db = Open();
  json::object patch = ParseObjectOrEmpty(R"({"theme":"dark","eqBands":[1],"extra":{"a":1}})");
  db.SaveSettings(&patch);
  EXPECT_EQ(
      "{\"defaultCountry\":\"KE\",\"autoReconnect\":true,\"audioBufferMode\":\"balanced\","
      "\"theme\":\"dark\",\"eqPreset\":\"flat\",\"eqBands\":[1],\"bassBoost\":0,"
      "\"lastStationId\":\"\",\"preset\":\"kenya_fm\",\"extra\":{\"a\":1}}",
      db.GetSection("settings", ""));
  json::object nested = ParseObjectOrEmpty(R"({"extra":{"b":2},"":1})");
  db.SaveSettings(&nested);
  EXPECT_NE(std::string::npos, db.GetSection("settings", "").find("\"extra\":{\"b\":2}"));
}

TEST_F(StateDocument, SettingsThatAreNotAnObjectAreReplaced) {
  TRadioDB &db = Open();
  db.PutSection("settings", "[1,2]");
  json::object patch = ParseObjectOrEmpty(R"({"theme":"light"})");
  db.SaveSettings(&patch);
  EXPECT_EQ("{\"theme\":\"light\"}", db.GetSection("settings", ""));
}

TEST_F(StateDocument, PresetsSetFourSettings) {
  struct Case {
    const char *name, *country, *eq;
    int bass;
    const char *stored;
  };
  TRadioDB &db = Open();
  for (const Case &c : std::initializer_list<Case>{{" Global_World ", "GL", "warm", 1, "global_world"},
                                                   {"gospel_worship", "KE", "gospel", 2, "gospel_worship"},
                                                   {"TALK_NEWS", "KE", "voice", 0, "talk_news"},
                                                   {"rock", "KE", "flat", 0, "kenya_fm"},
                                                   {"", "KE", "flat", 0, "kenya_fm"}}) {
    db.ApplyPreset(c.name);
    json::object settings = ParseObjectOrEmpty(db.GetSection("settings", ""));
    EXPECT_EQ(c.stored, JsonString(settings, "preset")) << c.name;
    EXPECT_EQ(c.country, JsonString(settings, "defaultCountry")) << c.name;
    EXPECT_EQ(c.eq, JsonString(settings, "eqPreset")) << c.name;
    ASSERT_TRUE(settings.at("bassBoost").is_int64()) << c.name;
    EXPECT_EQ(c.bass, settings.at("bassBoost").get_int64()) << c.name;
  }
}
