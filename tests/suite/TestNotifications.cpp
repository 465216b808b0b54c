#include "outside/FakeTools.hpp"
#include "support/SuiteFixture.hpp"

using namespace zavora;
using namespace zavora::test;

namespace {

class Notifications : public SuiteFixture {
 protected:
  json::array List() { return ReadJson("zavora_notifications.json").as_array(); }
  FakeTools tools_;
};

constexpr const char *kLogged = "{\"ok\":true,\"osDelivered\":false,\"message\":\"Notification logged in app alert center.\"}";
constexpr const char *kShown =
    "{\"ok\":true,\"osDelivered\":true,\"message\":\"Notification logged and dispatched to OS notification center.\"}";

}  // namespace

TEST_F(Notifications, ListKeepsTheNewest25) {
  for (int i = 1; i <= 27; ++i)
    Manager().Notifications().Notify("Backup " + std::to_string(i), "done", false, "backup");
  json::array list = List();
  ASSERT_EQ(25u, list.size());
  EXPECT_EQ("Backup 27", JsonString(list[0].as_object(), "title"));
  EXPECT_EQ("Backup 3", JsonString(list[24].as_object(), "title"));
  std::vector<std::string> members;
  for (const auto &member : list[0].as_object()) members.push_back(member.key());
  EXPECT_EQ((std::vector<std::string>{"createdAt", "title", "body", "kind"}), members);
  EXPECT_EQ("backup", JsonString(list[0].as_object(), "kind"));
}

TEST_F(Notifications, RouteDefaultsAndBlankInput) {
  tools_.Add("notify-send", 0);
  SuiteAnswer answer = Call("POST", "/api/zavora/notify", "not json");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ(kShown, answer.body);
  Post("/api/zavora/notify", {{"title", "   "}, {"body", "  Saved  "}, {"kind", "update"}});
  json::array list = List();
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("Zavora Radio: Live FM & World", JsonString(list[1].as_object(), "title"));
  EXPECT_EQ("Desktop & mobile notification channel active.", JsonString(list[1].as_object(), "body"));
  EXPECT_EQ("info", JsonString(list[1].as_object(), "kind"));
  EXPECT_EQ("Zavora Radio: Live FM & World", JsonString(list[0].as_object(), "title"));
  EXPECT_EQ("Saved", JsonString(list[0].as_object(), "body"));
  EXPECT_EQ("update", JsonString(list[0].as_object(), "kind"));

  // A blank body logs nothing and shows nothing.
  SuiteAnswer blank = Post("/api/zavora/notify", {{"title", "T"}, {"body", " \t"}});
  EXPECT_EQ(422, blank.status);
  EXPECT_FALSE(JsonBool(blank.Json(), "osDelivered", true));
  EXPECT_EQ(2u, List().size());
  EXPECT_FALSE(Manager().Notifications().Notify("T", "", true, "info"));
  EXPECT_EQ(2u, List().size());
}

TEST_F(Notifications, DesktopShowsOnlyWhenAllowedOrForced) {
  tools_.Add("notify-send", 0);
  Post("/api/zavora/integrations", {{"notificationsEnabled", false}});
  EXPECT_EQ(kLogged, Post("/api/zavora/notify", {{"body", "quiet"}}).body);
  EXPECT_FALSE(tools_.Ran("notify-send"));
  EXPECT_EQ(kShown, Post("/api/zavora/notify", {{"title", "Don't \"panic\""}, {"body", "$(rm -rf ~) & <b>"}, {"force", true}}).body);
  EXPECT_EQ(
      "--app-name=Zavora Radio: Live FM & World\n--icon=dialog-information\n--expire-time=4000\n--\n"
      "Don't \"panic\"\n$(rm -rf ~) &amp; &lt;b&gt;\n",
      tools_.Arguments("notify-send"));
  EXPECT_EQ(2u, List().size());
  EXPECT_EQ("Don't \"panic\"", JsonString(List()[0].as_object(), "title"));
  EXPECT_EQ("$(rm -rf ~) & <b>", JsonString(List()[0].as_object(), "body"));

  // A failing or missing tool: logged all the same, not delivered.
  Post("/api/zavora/integrations", {{"notificationsEnabled", true}});
  tools_.Add("notify-send", 1);
  EXPECT_EQ(kLogged, Post("/api/zavora/notify", {{"body", "x"}}).body);
  EXPECT_EQ(3u, List().size());
}

TEST_F(Notifications, DamagedListStartsAgain) {
  WriteData("zavora_notifications.json", "{\"not\":\"a list\"}");
  Manager().Notifications().Notify("T", "B", false, "info");
  EXPECT_EQ(1u, List().size());
}
