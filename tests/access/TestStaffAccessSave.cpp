// The steps of a staff access save as pure functions: who may save, the
// users as they are stored, and the administrator rules.
#include "access/StaffAccessDocument.hpp"
#include "access/StaffAccessSave.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace zavora;

namespace {

constexpr std::string_view kSlug = "zavora-radio";

json::object Person(const char *id, const char *role, const char *pin, bool active = true) {
  return json::object{{"id", id},
                      {"name", std::string("Name of ") + id},
                      {"roleId", role},
                      {"pinHash", PinHash(kSlug, id, pin)},
                      {"active", active}};
}

// Staff access on; the owner's PIN is 1111, a second owner's 2222, the
// manager's 3333; a suspended owner (4444) and an owner without a PIN.
json::object Document() {
  json::object document = DefaultStaffAccessDocument("2024-01-01 00:00:00");
  document["enabled"] = true;
  document["users"] = json::array{Person("own", "admin", "1111"), Person("mgr", "manager", "3333"),
                                  Person("gone", "admin", "4444", false), Person("nopin", "admin", ""),
                                  Person("own2", "ADMIN", "2222")};
  return document;
}

const json::object &UserAt(const json::object &document, size_t i) {
  return document.at("users").as_array()[i].as_object();
}

TEST(StaffAccessSave, AuthoriseByToken) {
  const json::object on = Document();
  json::object off = on;
  off["enabled"] = false;
  const json::object &owner = UserAt(on, 0);
  const json::object &manager = UserAt(on, 1);
  struct Case {
    const char *label;
    const json::object *document, *token_user;
    bool authorised;
    const char *acting;  // nullptr: nobody
  };
  for (const Case &c : std::initializer_list<Case>{
           {"off, no token", &off, nullptr, true, nullptr},
           {"off, a manager's token acts", &off, &manager, true, "mgr"},
           {"on, no token", &on, nullptr, false, nullptr},
           {"on, a manager may not manage users", &on, &manager, false, nullptr},
           {"on, the owner", &on, &owner, true, "own"},
       }) {
    SaveCaller caller = AuthoriseByToken(*c.document, c.token_user);
    EXPECT_EQ(c.authorised, caller.authorised) << c.label;
    EXPECT_EQ(c.acting != nullptr, caller.acting.has_value()) << c.label;
    if (c.acting && caller.acting) {
      EXPECT_EQ(c.acting, UserId(*caller.acting)) << c.label;
    }
  }
}

TEST(StaffAccessSave, AdminPinMatchesOnlyActiveUserManagersWithAPin) {
  const json::object document = Document();
  const std::vector<const json::object *> holders = AdminPinHolders(document);
  ASSERT_EQ(2u, holders.size());
  EXPECT_EQ("own", UserId(*holders[0]));
  EXPECT_EQ("own2", UserId(*holders[1]));

  struct Case {
    const char *pin;
    const char *match;  // nullptr: none
  };
  for (const Case &c : std::initializer_list<Case>{
           {"1111", "own"},
           {" 2222\t", "own2"},
           {"3333", nullptr},  // the manager may not manage users
           {"4444", nullptr},  // suspended
           {"", nullptr},      // the owner without a PIN is no holder
           {"   ", nullptr},
           {"11111", nullptr},
       }) {
    const json::object *found = MatchAdminPin(holders, kSlug, c.pin);
    EXPECT_EQ(c.match ? std::string(c.match) : std::string("(none)"), found ? UserId(*found) : "(none)")
        << "'" << c.pin << "'";
  }
}

TEST(StaffAccessSave, NormaliseUsers) {
  const json::object current = Document();
  const std::string owner_hash = JsonString(UserAt(current, 0), "pinHash");
  const json::array sent{
      json::object{{"id", "own"}, {"name", "Owner"}, {"hasPin", true}, {"roleId", "admin"}},  // keeps its PIN
      json::object{{"id", "MGR"}, {"pin", " 9999 "}, {"pinHash", "sent"}},                   // a new PIN wins
      json::object{{"id", "x"}, {"pinHash", "AB"}, {"extra", json::array{1}}},               // a sent hash stays
      "not a user",
      json::object{{"id", "  "}, {"pin", ""}},     // new id; no PIN anywhere
      json::object{{"name", "No id"}, {"pin", "5"}},  // new id, hashed with it
  };
  const json::array users = NormaliseUsers(&sent, current, kSlug, 42);
  ASSERT_EQ(5u, users.size());
  struct Case {
    size_t index;
    const char *id;
    std::string pin_hash;
  };
  for (const Case &c : std::initializer_list<Case>{
           {0, "own", owner_hash},
           {1, "MGR", PinHash(kSlug, "MGR", "9999")},
           {2, "x", "AB"},
           {3, "usr-42-4", ""},
           {4, "usr-42-5", PinHash(kSlug, "usr-42-5", "5")},
       }) {
    const json::object &user = users[c.index].as_object();
    EXPECT_EQ(c.id, JsonString(user, "id")) << c.index;
    EXPECT_EQ(c.pin_hash, JsonString(user, "pinHash")) << c.index;
    EXPECT_FALSE(user.contains("pin")) << c.index;
    EXPECT_FALSE(user.contains("hasPin")) << c.index;
  }
  EXPECT_EQ("Owner", JsonString(users[0].as_object(), "name"));
  EXPECT_EQ(json::value(json::array{1}), users[2].as_object().at("extra"));
  // Members keep their order; a new hash goes last.
  EXPECT_EQ("pinHash", std::prev(users[0].as_object().end())->key());
  EXPECT_EQ("pinHash", std::next(users[1].as_object().begin())->key());

  EXPECT_TRUE(NormaliseUsers(nullptr, current, kSlug, 1).empty());
}

TEST(StaffAccessSave, AdministratorRules) {
  auto user = [](const char *role, bool pin, json::value active = true) {
    return json::object{{"roleId", role}, {"pinHash", pin ? "AB" : " "}, {"active", active}};
  };
  using A = AdministratorCheck;
  struct Case {
    const char *label;
    json::array users;
    A off, on;  // with staff access off and on
  };
  for (const Case &c : std::initializer_list<Case>{
           {"nobody", {}, A::kNoAdministrator, A::kNoAdministrator},
           {"a manager only", {user("manager", true)}, A::kNoAdministrator, A::kNoAdministrator},
           {"a suspended owner", {user("admin", true, false)}, A::kNoAdministrator, A::kNoAdministrator},
           {"an owner without a PIN", {user("admin", false)}, A::kOk, A::kAdministratorNeedsPin},
           {"an owner with a PIN, any case", {user("Admin", true)}, A::kOk, A::kOk},
           {"active unless false", {user("admin", true, "no")}, A::kOk, A::kOk},
           {"one owner of two has a PIN", {user("admin", false), user("admin", true)}, A::kOk, A::kOk},
           {"the one with a PIN is suspended",
            {user("admin", false), user("admin", true, false)},
            A::kOk,
            A::kAdministratorNeedsPin},
       }) {
    EXPECT_EQ(int(c.off), int(CheckAdministrators(c.users, false))) << c.label;
    EXPECT_EQ(int(c.on), int(CheckAdministrators(c.users, true))) << c.label;
  }
}

TEST(StaffAccessSave, SavedDocumentTakesTheBodyElseTheCurrentValues) {
  json::object current = Document();
  current["requireLoginOnStart"] = true;
  current["autoLockMinutes"] = 7;
  current["auditLog"] = json::array{json::object{{"event", "old"}}};
  const json::array users{json::object{{"id", "u"}}};

  json::object kept = SavedDocument({{"enabled", "yes"}, {"autoLockMinutes", "5"}}, current, users);
  EXPECT_EQ("{\"enabled\":true,\"requireLoginOnStart\":true,\"autoLockMinutes\":7,\"roles\":" +
                ToJson(current.at("roles")) + ",\"users\":[{\"id\":\"u\"}],\"auditLog\":[{\"event\":\"old\"}]}",
            ToJson(kept));

  json::object changed = SavedDocument(
      {{"enabled", false}, {"requireLoginOnStart", false}, {"autoLockMinutes", 3}, {"roles", json::array{}}},
      json::object{{"auditLog", "broken"}}, users);
  EXPECT_EQ(
      "{\"enabled\":false,\"requireLoginOnStart\":false,\"autoLockMinutes\":3,\"roles\":[],\"users\":[{\"id\":"
      "\"u\"}],\"auditLog\":[]}",
      ToJson(changed));
}

}  // namespace

TEST(StaffAccessSave, LoopbackPeers) {
  for (const char *address : {"", "127.0.0.1", "127.255.3.9", "::1", "::ffff:127.0.0.1", "::FFFF:127.0.0.2"})
    EXPECT_TRUE(IsLoopbackPeer(address)) << address;
  for (const char *address : {"192.168.1.20", "10.0.0.1", "0.0.0.0", "127.0.0", "127.0.0.1.5", "127.0.0.256",
                              "1127.0.0.1", "127..0.1", "127.0.0.1 ", "::ffff:192.168.1.2", "fe80::1", "::2",
                              "localhost", "127.0.0.x"})
    EXPECT_FALSE(IsLoopbackPeer(address)) << address;
}
