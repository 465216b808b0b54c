// Staff accounts and the access gate, through the suite's request entry.
#include "access/StaffAccessDocument.hpp"
#include "common/Text.hpp"
#include "support/SuiteFixture.hpp"

#include <regex>

using namespace zavora;
using namespace zavora::test;

namespace {

// Gate compares refusal bodies byte for byte, so the wording and the member order of each of these
// constants must match what the server sends. Only this one carries rbacRequired, which is how
// Gate tells a 401 from a 403.
constexpr const char *kSignIn =
    "{\"ok\":false,\"rbacRequired\":true,\"error\":\"Please sign in with your staff account to perform this "
    "action.\"}";
constexpr const char *kRestricted =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"This action is restricted by your administrator.\"}";
constexpr const char *kExport =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"Your account does not have permission to export or download "
    "data.\"}";
constexpr const char *kReadOnly =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"Your account has read-only access and cannot create or modify "
    "records.\"}";
// What Gate returns when the request is let through. No refusal body can equal it, because every
// refusal is a JSON object.
constexpr const char *kPass = "pass";

// Sets username to the same value as id, so a sign-in by username finds the same account as a
// sign-in by userId.
json::object User(const char *id, const char *name, const char *role, const char *pin, bool active = true) {
  json::object user{{"id", id}, {"name", name}, {"username", id}, {"roleId", role}, {"active", active}};
  // A null pin leaves the member out. An empty string is still written, as for the viewer, and
  // later tests show that such a user signs in with any PIN.
  if (pin) user["pin"] = pin;
  return user;
}

// Positions matter to the tests below. Index 0 is the owner and index 2 is the cashier, and both
// are edited in place. The last user is suspended, so its right PIN is still refused with 403.
json::array StaffUsers() {
  return json::array{User("usr-admin", "Owner", "admin", "1234"),
                     User("mgr", "Mona Manager", "manager", "2222"),
                     User("cash", "Carl Cashier", "cashier", "3333"),
                     User("acct", "Ann Accountant", "accountant", "4444"),
                     User("view", "Vic Viewer", "viewer", ""),
                     User("gone", "Gus Gone", "cashier", "5555", false)};
}

class StaffAccess : public SuiteFixture {
 protected:
  // Staff access on with one user of each role; the owner's PIN is 1234.
  void EnableStaffAccess() {
    // There is no token here, so the save relies on staff access being off before it. Turning it
    // on must also count as done at this computer, because a save from the network may not switch
    // it on.
    SuiteAnswer saved = Post("/api/zavora/rbac/save", {{"enabled", true}, {"users", StaffUsers()}});
    // In gtest an ASSERT inside a void helper only returns from the helper. The calling test keeps
    // running after a failure here.
    ASSERT_EQ(200, saved.status) << saved.body;
    ASSERT_TRUE(JsonBool(saved.Json(), "enabled"));
  }
  std::string SignIn(const std::string &name, const std::string &pin) {
    // Uses EXPECT rather than ASSERT so a string can still be returned. A failed sign-in gives an
    // empty token, which Gate then sends as no sign-in at all.
    SuiteAnswer answer = Post("/api/zavora/rbac/login", {{"userId", name}, {"pin", pin}});
    EXPECT_EQ(200, answer.status) << name << " " << answer.body;
    return JsonString(answer.Json(), "token");
  }
  // "pass" when the gate lets the request through, else the refusal's body
  // (whose status is checked here: 401 to sign in, 403 when denied).
  std::string Gate(const std::string &method, const std::string &path, const std::string &token,
                   std::string body = "") {
    std::string query;
    // The leading x=1 makes the token the second query parameter, so it must be picked out by name
    // rather than found at the start of the query.
    if (!token.empty()) query = "x=1&_zvr_tok=" + token;
    SuiteAnswer answer = Call(method, path, body, query);
    // Anything other than a handled 401 or 403 counts as a pass. A 404 or an error from the route
    // behind the gate still reads as "pass", because only the gate's decision is being tested.
    if (!answer.handled || (answer.status != 401 && answer.status != 403)) return kPass;
    // The expected status comes from the body. A body with rbacRequired must come with 401, and
    // any other refusal with 403.
    EXPECT_EQ(Contains(answer.body, "rbacRequired") ? 401 : 403, answer.status) << method << " " << path;
    return answer.body;
  }
  // The newest entry is at index 0, so tests read [0] for the latest event.
  json::array AuditLog() { return ReadJson("zavora_rbac.json").as_object().at("auditLog").as_array(); }
};

}  // namespace

// No staff document exists yet, so nothing is gated: not even backup status or exports, which need
// a sign-in once staff access is on.
TEST_F(StaffAccess, FreshInstallationLetsEverythingThrough) {
  for (const char *method : {"GET", "POST", "DELETE"})
    for (const char *path : {"/api/settings", "/api/zavora/backup/status", "/api/media/x", "/api/zavora/sync/export"})
      EXPECT_EQ(kPass, Gate(method, path, "")) << method << " " << path;

  json::object config = Call("GET", "/api/zavora/rbac/config").Json();
  // The default of true makes the check fail when enabled is missing, not only when it is true.
  EXPECT_FALSE(JsonBool(config, "enabled", true));
  ASSERT_EQ(5u, JsonArray(config, "roles")->size());
  const json::object *current = JsonObject(config, "currentUser");
  ASSERT_TRUE(current);
  EXPECT_EQ("usr-admin", JsonString(*current, "id"));
  // The default of true here also catches a missing hasPin. The default owner has no PIN, and
  // neither a hash nor a token is handed out while staff access is off.
  EXPECT_FALSE(JsonBool(*current, "hasPin", true));
  EXPECT_FALSE(current->contains("pinHash"));
  EXPECT_FALSE(config.contains("token"));
  // Reading the configuration must not create the document. Later tests rely on the file being
  // absent until a save or an audit entry.
  EXPECT_FALSE(std::filesystem::exists(DataFile("zavora_rbac.json")));  // nothing written by reading
}

TEST_F(StaffAccess, GateDecisionsByRoleMethodAndPath) {
  EnableStaffAccess();
  // "none" maps to an empty token, which Gate sends as no token at all.
  std::map<std::string, std::string> tokens = {{"none", ""}};
  for (const char *id : {"usr-admin", "mgr", "cash", "acct"})
    tokens[id] = SignIn(id, std::map<std::string, std::string>{
                                {"usr-admin", "1234"}, {"mgr", "2222"}, {"cash", "3333"}, {"acct", "4444"}}[id]);
  // The viewer's PIN was saved as an empty string, so any PIN signs in.
  tokens["view"] = SignIn("view", "anything");
  // This token has a plausible form but was never issued, so a write with it asks for a sign-in,
  // just as a write with no token does.
  tokens["unknown"] = "ZVRSESS-000000000000000000000000";

  struct Case {
    const char *who, *method, *path, *expected;
  };
  // Some cases are not obvious. Matching on /api is case-sensitive, so /API/settings and
  // /index.html fall outside every rule. HEAD and OPTIONS pass like GET. Settings paths are
  // refused to the cashier even for GET. The manager lacks canDelete. The accountant counts as
  // read-only for writes, yet may export.
  for (const Case &c : std::initializer_list<Case>{
           // Nobody signed in: reads pass, writes and backup or export reads need a sign-in.
           {"none", "GET", "/api/state", kPass},
           {"none", "GET", "/api/settings", kPass},
           {"none", "GET", "/api/media/icon", kPass},
           {"none", "GET", "/api/zavora/backup/status", kSignIn},
           {"none", "GET", "/api/zavora/sync/export", kSignIn},
           {"none", "POST", "/api/state/put", kSignIn},
           {"none", "HEAD", "/api/state", kPass},
           {"none", "DELETE", "/api/zavora/customers", kSignIn},
           {"none", "OPTIONS", "/api/settings", kPass},
           {"none", "POST", "/index.html", kPass},
           {"none", "POST", "/API/settings", kPass},
           {"none", "POST", "/api/zavora/rbac/login", kPass},
           {"none", "POST", "/api/zavora/error-report", kPass},
           {"unknown", "POST", "/api/settings", kSignIn},
           // Settings paths need canManageSettings, whatever the method.
           {"cash", "POST", "/api/settings", kRestricted},
           {"cash", "GET", "/api/settings", kRestricted},
           {"mgr", "POST", "/api/preset", kRestricted},
           {"acct", "POST", "/api/zavora/integrations", kRestricted},
           {"usr-admin", "POST", "/api/settings", kPass},
           {"cash", "GET", "/api/zavora/business-profile", kPass},
           {"cash", "POST", "/api/zavora/business-profile", kRestricted},
           // DELETE needs canDelete.
           {"cash", "DELETE", "/api/zavora/customers", kRestricted},
           {"mgr", "DELETE", "/api/zavora/customers", kRestricted},
           {"usr-admin", "DELETE", "/api/zavora/customers", kPass},
           // Exports need canExport or canManageSettings.
           {"view", "GET", "/api/zavora/sync/export", kExport},
           {"cash", "GET", "/api/zavora/backup/download", kExport},
           {"acct", "GET", "/api/zavora/sync/export", kPass},
           {"mgr", "POST", "/api/export-reports", kPass},
           // Writes need canCreate or canEdit, unless the path only reads.
           {"cash", "POST", "/api/zavora/customers", kPass},
           {"view", "POST", "/api/zavora/customers", kReadOnly},
           {"view", "PUT", "/api/state/put", kReadOnly},
           {"acct", "POST", "/api/state/put", kReadOnly},
           {"view", "POST", "/api/media/preview", kPass},
           {"view", "POST", "/api/zavora/hardware/scan", kPass},
           {"view", "POST", "/api/zavora/check-update", kPass},
           {"view", "POST", "/api/zavora/notify", kPass},
           {"view", "POST", "/api/zavora/open-url", kPass},
           {"view", "POST", "/api/zavora/customer-paystack/verify", kPass},
           {"view", "PATCH", "/api/zavora/customers", kPass},
           // Reads of a signed-in user pass.
           {"view", "GET", "/api/zavora/backup/status", kPass},
           {"view", "GET", "/api/state", kPass},
       }) {
    // Every who in the table is a key of tokens, so operator[] never adds an empty entry by
    // mistake.
    EXPECT_EQ(c.expected, Gate(c.method, c.path, tokens[c.who])) << c.who << " " << c.method << " " << c.path;
  }
}

// The gate applies the permission the route states, wherever the path rule
// would put it; the rule decides only for paths no route serves.
TEST_F(StaffAccess, TheRoutesPermissionIsTheOneTheGateApplies) {
  Manager();
  // Answers 200 for any request it gets, so Gate returns "pass" exactly when the gate lets the
  // request reach the route.
  auto answer = [](const HttpRequest &, HttpResponse &response) { SendJson(response, 200, "{\"ok\":true}"); };
  // This path ends in "status", which the path rule lets a viewer post to. The stricter permission
  // stated by the route must win over the rule.
  routes_->Add("POST", "/api/zavora/test-status", Permission::kCreateOrEdit, answer);
  // A plain GET, which the rule lets anyone make. The route asks for canManageSettings instead.
  routes_->Add("GET", "/api/zavora/test-read", Permission::kManageSettings, answer);
  // The path starts like a settings path, which would need canManageSettings. The route says
  // kOpen, so even a caller who is not signed in passes.
  routes_->Add("POST", "/api/settings-test", Permission::kOpen, answer);
  // Staff access is switched on only after the test routes are added.
  EnableStaffAccess();
  const std::string viewer = SignIn("view", "anything");
  const std::string cashier = SignIn("cash", "3333");
  // The rule would let a viewer post to a "status" path and anyone read.
  EXPECT_EQ(kReadOnly, Gate("POST", "/api/zavora/test-status", viewer));
  EXPECT_EQ(kPass, Gate("POST", "/api/zavora/test-status", cashier));
  EXPECT_EQ(kRestricted, Gate("GET", "/api/zavora/test-read", cashier));
  EXPECT_EQ(kPass, Gate("POST", "/api/settings-test", ""));
  // Paths no route serves: the rule, then the suite's 404.
  EXPECT_EQ(kReadOnly, Gate("POST", "/api/zavora/unserved", viewer));
  EXPECT_EQ(kPass, Gate("POST", "/api/zavora/unserved-status", viewer));
  // Gate counts the 404 as a pass, so the status is checked here directly. It shows the request
  // got past the gate and then found no route.
  EXPECT_EQ(404, Call("POST", "/api/zavora/unserved-status", "", "_zvr_tok=" + viewer).status);
}

TEST_F(StaffAccess, TokenIsFoundInQueryOrBodyWhateverItsCaseAndBlanks) {
  EnableStaffAccess();
  const std::string token = SignIn("cash", "3333");
  // The form of a token is ZVRSESS- followed by 24 upper-case hexadecimal digits.
  EXPECT_TRUE(std::regex_match(token, std::regex("ZVRSESS-[0-9A-F]{24}"))) << token;
  // Each sign-in issues a fresh token, even for the same user and PIN.
  EXPECT_NE(token, SignIn("cash", "3333"));

  // The token is sent in lower case in the body member _zvrToken. This shows that tokens are
  // matched without regard to case and are also read from a JSON body.
  const std::string body = ToJson(json::object{{"_zvrToken", LowerAscii(token)}});
  // kRestricted rather than kSignIn proves the cashier was recognised. Only the settings
  // permission is missing.
  EXPECT_EQ(kRestricted, Gate("POST", "/api/settings", "", body));
  // Spaces and a tab around the query token are ignored.
  EXPECT_EQ(kRestricted, Gate("POST", "/api/settings", " " + LowerAscii(token) + "\t"));
  EXPECT_EQ(kPass, Gate("POST", "/api/zavora/customers", "", body));
  // A body token of another type, or a body that is not JSON, signs nobody in.
  EXPECT_EQ(401, Call("POST", "/api/zavora/customers", "{\"_zvrToken\":42}").status);
  // A form-encoded body is not parsed for the token either.
  EXPECT_EQ(401, Call("POST", "/api/zavora/customers", "_zvrToken=" + token).status);
}

TEST_F(StaffAccess, SignIn) {
  EnableStaffAccess();
  // Looks the user up by username, with blanks and upper case, and with blanks around the PIN. It
  // still reaches "mgr".
  SuiteAnswer ok = Post("/api/zavora/rbac/login", {{"username", " MGR "}, {"pin", "  2222 "}});
  ASSERT_EQ(200, ok.status) << ok.body;
  json::object answer = ok.Json();
  // The order of members in the answer is checked: "ok" must come first.
  EXPECT_EQ("ok", answer.begin()->key());
  const json::object *user = JsonObject(answer, "user");
  ASSERT_TRUE(user);
  EXPECT_EQ("mgr", JsonString(*user, "id"));
  EXPECT_TRUE(JsonBool(*user, "hasPin"));
  EXPECT_FALSE(user->contains("pinHash"));
  const json::object *config = JsonObject(answer, "config");
  ASSERT_TRUE(config);
  // The token is given twice, at the top level and inside config, and both must agree.
  EXPECT_EQ(JsonString(answer, "token"), JsonString(*config, "token"));
  EXPECT_EQ("mgr", JsonString(*JsonObject(*config, "currentUser"), "id"));
  // The event names the role id in parentheses, and the actor is the display name rather than the
  // id.
  EXPECT_EQ("Signed in (manager)", JsonString(AuditLog()[0].as_object(), "event"));
  EXPECT_EQ("Mona Manager", JsonString(AuditLog()[0].as_object(), "actor"));

  struct Case {
    json::object body;
    int status;
    const char *error;
  };
  // A missing pin counts as a wrong PIN. A userId that is not a string, or ids that are blank,
  // find no account. A suspended account is refused with 403 even with its right PIN.
  for (const Case &c : std::initializer_list<Case>{
           {{{"userId", "mgr"}, {"pin", "2223"}}, 401, "Incorrect PIN. Please try again."},
           {{{"userId", "mgr"}}, 401, "Incorrect PIN. Please try again."},
           {{{"userId", "nobody"}, {"pin", "1"}}, 404, "User account not found."},
           {{{"userId", ""}, {"username", ""}}, 404, "User account not found."},
           {{{"userId", 7}, {"pin", "2222"}}, 404, "User account not found."},
           {{{"userId", "gone"}, {"pin", "5555"}}, 403,
            "This staff account is currently suspended. Contact your administrator."},
       }) {
    SuiteAnswer refused = Post("/api/zavora/rbac/login", c.body);
    EXPECT_EQ(c.status, refused.status) << ToJson(c.body);
    // Only the two wrong PINs of "mgr" reach the PIN check, and they are kept as one audit entry
    // with a count.
    EXPECT_EQ(c.error, JsonString(refused.Json(), "error")) << ToJson(c.body);
  }
  // The two wrong PINs of the manager are one entry.
  EXPECT_EQ("Failed PIN sign-in attempt blocked (2 times)", JsonString(AuditLog()[0].as_object(), "event"));
  // A user without a PIN signs in with any PIN.
  EXPECT_FALSE(SignIn("VIEW", "").empty());
}

TEST_F(StaffAccess, PinChangeSuspensionAndSignOut) {
  EnableStaffAccess();
  const std::string owner = SignIn("usr-admin", "1234");
  const std::string cashier = SignIn("cash", "3333");
  ASSERT_EQ(kPass, Gate("POST", "/api/zavora/customers", cashier));

  // Saving users without `pin` keeps their PINs; a new PIN replaces the old.
  json::array users = StaffUsers();
  // Removes every pin member. A save without pin keeps the stored PIN, as the manager's sign-in
  // below shows.
  for (auto &user : users) user.as_object().erase("pin");
  // users[2] is the cashier, so only that PIN is replaced.
  users[2].as_object()["pin"] = "9999";
  // Staff access is on, so this save is authorised by the owner's token.
  SuiteAnswer saved = Post("/api/zavora/rbac/save", {{"token", owner}, {"users", users}});
  ASSERT_EQ(200, saved.status) << saved.body;
  EXPECT_EQ(401, Post("/api/zavora/rbac/login", {{"userId", "cash"}, {"pin", "3333"}}).status);
  EXPECT_FALSE(SignIn("cash", "9999").empty());
  EXPECT_FALSE(SignIn("mgr", "2222").empty());
  // A PIN change leaves the cashier's earlier token valid.
  EXPECT_EQ(kPass, Gate("POST", "/api/zavora/customers", cashier));  // tokens outlive a PIN change

  // Suspending the cashier ends what the cashier's tokens can do.
  users[2].as_object()["active"] = false;
  // Drops the 9999 set above, so this save changes only the active flag and keeps the stored PIN.
  users[2].as_object().erase("pin");
  ASSERT_EQ(200, Post("/api/zavora/rbac/save", {{"token", owner}, {"users", users}}).status);
  // A suspended user's token no longer counts as signed in, so the result is kSignIn rather than
  // kRestricted.
  EXPECT_EQ(kSignIn, Gate("POST", "/api/zavora/customers", cashier));

  // Signing out ends the token; the audit log says who left.
  ASSERT_EQ(kPass, Gate("POST", "/api/settings", owner));
  // Blanks around the token are trimmed when signing out.
  SuiteAnswer out = Post("/api/zavora/rbac/logout", {{"token", " " + owner + " "}});
  EXPECT_EQ("{\"ok\":true}", out.body);
  EXPECT_EQ("Signed out / locked workstation", JsonString(AuditLog()[0].as_object(), "event"));
  EXPECT_EQ("Owner", JsonString(AuditLog()[0].as_object(), "actor"));
  EXPECT_EQ(kSignIn, Gate("POST", "/api/settings", owner));
  // Signing out a token that has already ended, or sending a body that is not JSON, still answers
  // ok.
  EXPECT_EQ("{\"ok\":true}", Post("/api/zavora/rbac/logout", {{"token", owner}}).body);
  EXPECT_EQ("{\"ok\":true}", Call("POST", "/api/zavora/rbac/logout", "not json").body);
}

TEST_F(StaffAccess, SaveRules) {
  // While staff access is off anyone may save, and the answer signs them in.
  SuiteAnswer first = Post("/api/zavora/rbac/save", {{"users", StaffUsers()}, {"auditNote", "  Set up staff "}});
  ASSERT_EQ(200, first.status) << first.body;
  json::object view = first.Json();
  const std::string token = JsonString(view, "token");
  EXPECT_EQ("usr-admin", JsonString(*JsonObject(view, "currentUser"), "id"));
  EXPECT_EQ("Set up staff", JsonString(AuditLog()[0].as_object(), "event"));
  EXPECT_EQ("Admin", JsonString(AuditLog()[0].as_object(), "actor"));
  const std::string before = ReadData("zavora_rbac.json");
  // Only a hash of each PIN is stored, never the PIN itself, and hasPin appears only in answers.
  EXPECT_EQ(std::string::npos, before.find("\"pin\"")) << "no plain PIN is stored";
  EXPECT_EQ(std::string::npos, before.find("hasPin"));

  // Refused saves change neither the file nor the tokens.
  json::array no_admin = StaffUsers();
  // Moving the only admin to the manager role leaves no administrator, so the save is refused.
  no_admin[0].as_object()["roleId"] = "manager";
  json::array suspended_admin = StaffUsers();
  suspended_admin[0].as_object()["active"] = false;
  json::array admin_without_pin = StaffUsers();
  admin_without_pin[0].as_object().erase("pin");
  // The id is changed because a user keeping "usr-admin" without pin would keep the stored PIN.
  // Under a new id, the only admin truly has no PIN.
  admin_without_pin[0].as_object()["id"] = "usr-new-owner";
  struct Case {
    json::object body;
    int status;
    const char *error;
  };
  // An empty users array also leaves no active administrator. The missing admin PIN is refused
  // only because enabled is true.
  for (const Case &c : std::initializer_list<Case>{
           {{{"users", no_admin}}, 422, "At least one active Owner / Administrator account must remain enabled."},
           {{{"users", suspended_admin}}, 422,
            "At least one active Owner / Administrator account must remain enabled."},
           {{{"users", json::array{}}}, 422,
            "At least one active Owner / Administrator account must remain enabled."},
           {{{"enabled", true}, {"users", admin_without_pin}}, 422,
            "Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access."},
       }) {
    SuiteAnswer refused = Post("/api/zavora/rbac/save", c.body);
    EXPECT_EQ(c.status, refused.status) << ToJson(c.body);
    EXPECT_EQ(c.error, JsonString(refused.Json(), "error")) << ToJson(c.body);
  }
  // None of the four refusals touched the stored document.
  EXPECT_EQ(before, ReadData("zavora_rbac.json"));

  // Uses the token from the first save's answer to switch staff access on. From then on, saves
  // need authorisation.
  ASSERT_EQ(200, Post("/api/zavora/rbac/save", {{"token", token}, {"enabled", true}}).status);
  const std::string manager = SignIn("mgr", "2222");
  const char *denied =
      "Administrator permission or Admin PIN is required to update users and roles.";
  EXPECT_EQ(denied, JsonString(Post("/api/zavora/rbac/save", {{"token", manager}}).Json(), "error"));
  // The Admin PIN must belong to an administrator. The manager's own PIN is refused, and so is a
  // PIN of the wrong length.
  EXPECT_EQ(denied, JsonString(Post("/api/zavora/rbac/save", {{"adminPin", "2222"}}).Json(), "error"));
  EXPECT_EQ(denied, JsonString(Post("/api/zavora/rbac/save", {{"adminPin", "12345"}}).Json(), "error"));
  // The manager's token together with the owner's PIN, blanks included, is allowed. The audit
  // actor becomes the owner whose PIN was used, not the manager.
  SuiteAnswer with_pin =
      Post("/api/zavora/rbac/save", {{"token", manager}, {"adminPin", " 1234 "}, {"autoLockMinutes", 5}});
  ASSERT_EQ(200, with_pin.status) << with_pin.body;
  EXPECT_EQ(5, JsonInt(with_pin.Json(), "autoLockMinutes"));
  EXPECT_TRUE(JsonBool(with_pin.Json(), "enabled"));
  EXPECT_EQ("Owner", JsonString(AuditLog()[0].as_object(), "actor"));
  EXPECT_EQ("Updated staff users, roles & screen permissions", JsonString(AuditLog()[0].as_object(), "event"));
}

TEST_F(StaffAccess, NewUsersGetIdsAndAdminRoleInAnyCasePassesEverything) {
  json::array users = StaffUsers();
  // No id, the role id in upper case, and an unknown member that must survive the save.
  users.push_back(json::object{{"name", "New One"}, {"roleId", "ADMIN"}, {"pin", "8888"}, {"extra", "kept"}});
  // Not an object, so it is dropped. That is why 9 entries sent become 8 stored.
  users.push_back("not a user");
  users.push_back(json::object{{"id", "   "}, {"name", "Blank Id"}, {"roleId", "viewer"}});
  // No roles at all: only the "admin" role id still grants anything.
  SuiteAnswer saved = Post("/api/zavora/rbac/save", {{"enabled", true}, {"users", users}, {"roles", json::array()}});
  ASSERT_EQ(200, saved.status) << saved.body;
  const json::value document = ReadJson("zavora_rbac.json");
  const json::array &stored = document.as_object().at("users").as_array();
  ASSERT_EQ(8u, stored.size());
  const std::string new_id = JsonString(stored[6].as_object(), "id");
  // The suffix follows the position in the list sent, not in the list stored. This user was sent
  // at index 6 and stored at index 6, and gets -6.
  EXPECT_TRUE(std::regex_match(new_id, std::regex("usr-[0-9]+-6"))) << new_id;
  // The blank-id user was sent at index 8 and stored at index 7, because the string before it was
  // dropped. It gets -8.
  EXPECT_TRUE(std::regex_match(JsonString(stored[7].as_object(), "id"), std::regex("usr-[0-9]+-8")));
  EXPECT_EQ("kept", JsonString(stored[6].as_object(), "extra"));
  // 64 characters, the length of a hexadecimal SHA-256 digest.
  EXPECT_EQ(64u, JsonString(stored[6].as_object(), "pinHash").size());

  const std::string token = SignIn(new_id, "8888");
  for (const char *path : {"/api/settings", "/api/zavora/backup/download"})
    EXPECT_EQ(kPass, Gate("POST", path, token)) << path;
  EXPECT_EQ(kPass, Gate("DELETE", "/api/zavora/customers", token));
  // With no roles, the cashier is granted nothing and its writes are read-only.
  EXPECT_EQ(kReadOnly, Gate("POST", "/api/state/put", SignIn("cash", "3333")));
}

TEST_F(StaffAccess, AuditLogKeepsTheNewestHundred) {
  // A blank event answers ok but writes nothing, so the document is still not created.
  EXPECT_EQ("{\"ok\":true}", Post("/api/zavora/rbac/audit", {{"event", "   "}}).body);
  EXPECT_FALSE(std::filesystem::exists(DataFile("zavora_rbac.json")));
  for (int i = 1; i <= 101; ++i) Post("/api/zavora/rbac/audit", {{"event", "event " + std::to_string(i)}});
  json::array log = AuditLog();
  // Of 101 entries the newest 100 are kept. Event 1, the oldest, is dropped and event 2 becomes
  // the last.
  ASSERT_EQ(100u, log.size());
  EXPECT_EQ("event 101", JsonString(log[0].as_object(), "event"));
  EXPECT_EQ("Not signed in", JsonString(log[0].as_object(), "actor"));
  EXPECT_EQ("event 2", JsonString(log[99].as_object(), "event"));
  EXPECT_TRUE(std::regex_match(JsonString(log[0].as_object(), "ts"),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));

  // No users have been saved, so the default owner signs in by the name "admin" with an empty PIN.
  const std::string owner = SignIn("admin", "");
  Post("/api/zavora/rbac/audit", {{"event", "Opened reports"}, {"token", owner}});
  EXPECT_EQ("Admin / Owner", JsonString(AuditLog()[0].as_object(), "actor"));
  // An actor given by the caller is ignored in favour of the signed-in user's name.
  Post("/api/zavora/rbac/audit", {{"event", "Printed"}, {"actor", "Front desk"}, {"token", owner}});
  EXPECT_EQ("Admin / Owner", JsonString(AuditLog()[0].as_object(), "actor"));
}

TEST_F(StaffAccess, AuditEntriesAreBoundedAndNameOnlyTheSignedInUser) {
  // The open route cannot grow the document without bound, nor speak for
  // somebody: the actor a caller writes is ignored.
  const std::string big(2u << 20, 'e');
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ("{\"ok\":true}", Post("/api/zavora/rbac/audit", {{"event", big}, {"actor", "Admin / Owner"}}).body);
  // Thirteen events of 2 MiB each would make about 26 MiB unchecked, so the file size shows both
  // per-entry and whole-log limits at work.
  EXPECT_LT(std::filesystem::file_size(DataFile("zavora_rbac.json")), 2 * kMaxAuditLogBytes);
  json::array log = AuditLog();
  ASSERT_FALSE(log.empty());
  for (const json::value &entry : log) {
    EXPECT_EQ("Not signed in", JsonString(entry.as_object(), "actor"));
    // Each oversized event is cut to exactly kMaxAuditFieldBytes.
    EXPECT_EQ(kMaxAuditFieldBytes, JsonString(entry.as_object(), "event").size());
  }
  // Small entries are still kept a hundred deep, pushing the big ones out.
  for (int i = 0; i < 100; ++i) Post("/api/zavora/rbac/audit", {{"event", "event " + std::to_string(i)}});
  log = AuditLog();
  ASSERT_EQ(100u, log.size());
  // "event 0" sits at the last index, so the hundred small entries pushed out every big one.
  EXPECT_EQ("event 0", JsonString(log[99].as_object(), "event"));
}

TEST_F(StaffAccess, HandEditedDocumentsAreReadByMemberType) {
  // `enabled` as a string is not true: the gate stays open.
  WriteData("zavora_rbac.json", "{\"enabled\":\"yes\",\"users\":[]}");
  // The string "yes" is not read as true, so the gate stays open.
  EXPECT_EQ(kPass, Gate("POST", "/api/settings", ""));
  // A damaged document is the default one (staff access off).
  WriteData("zavora_rbac.json", "{\"enabled\":true,\"users\":[");
  EXPECT_EQ(kPass, Gate("POST", "/api/settings", ""));
  // Reading a damaged document leaves the file as it was.
  EXPECT_EQ("{\"enabled\":true,\"users\":[", ReadData("zavora_rbac.json"));

  // Wrong member types in users and roles count as missing.
  WriteData("zavora_rbac.json",
            "{\"enabled\":true,\"roles\":[{\"id\":\"cashier\",\"actions\":{\"canCreate\":\"yes\"}},7],"
            "\"users\":[5,{\"id\":\"c\",\"roleId\":\"cashier\",\"active\":\"no\",\"pinHash\":12},"
            "{\"id\":\"a\",\"roleId\":\"admin\",\"pinHash\":\"\"}],\"auditLog\":{}}");
  // The pinHash of 12 is not a string, so "c" has no PIN and signs in with an empty one. The
  // string "no" for active is ignored, so the account is not suspended.
  const std::string cashier = SignIn("c", "");
  // canCreate of "yes" counts as missing, so the cashier role grants no writes.
  EXPECT_EQ(kReadOnly, Gate("POST", "/api/zavora/customers", cashier));
  json::object config = Call("GET", "/api/zavora/rbac/config", "", "token=" + cashier).Json();
  // The number 5 in users is dropped, leaving "c" and "a".
  EXPECT_EQ(2u, JsonArray(config, "users")->size());
  EXPECT_EQ("c", JsonString(*JsonObject(config, "currentUser"), "id"));
  // The auditLog object is replaced by a new array that holds only the sign-in.
  EXPECT_EQ(1u, AuditLog().size());  // the sign-in, in a new array
}

// A document written by an earlier version reads with this version's words for
// its built-in roles; a description the owner wrote, or one of a role the
// owner added, stays as it is.
TEST_F(StaffAccess, BuiltInRolesDescribeThisApplication) {
  const std::string earlier =
      "Counter operations, sales, collections, check-ins & receipts. Hides financial reports, payouts & settings.";
  // Both built-in roles are marked isSystem. "till" is a role the owner added, so its description
  // stays even though it matches the earlier wording.
  WriteData("zavora_rbac.json",
            "{\"enabled\":false,\"roles\":["
            "{\"id\":\"cashier\",\"isSystem\":true,\"description\":\"" + earlier + "\"},"
            "{\"id\":\"manager\",\"isSystem\":true,\"description\":\"Our shift lead\"},"
            "{\"id\":\"till\",\"isSystem\":false,\"description\":\"" + earlier + "\"}],\"users\":[]}");
  json::object config = Call("GET", "/api/zavora/rbac/config", "", "").Json();
  ASSERT_NE(nullptr, JsonArray(config, "roles")) << ToJson(config);
  const json::array &roles = *JsonArray(config, "roles");
  ASSERT_EQ(3u, roles.size());
  // The cashier's stored description was the earlier built-in wording, so the current wording
  // replaces it. The manager's own text stays.
  EXPECT_EQ("At the counter: adds customers, messages them and takes their payments, prints receipts. Cannot "
            "delete records or change settings.",
            JsonString(roles[0].get_object(), "description"));
  EXPECT_EQ("Our shift lead", JsonString(roles[1].get_object(), "description"));
  EXPECT_EQ(earlier, JsonString(roles[2].get_object(), "description"));

  // A fresh installation's roles promise nothing this application lacks.
  std::filesystem::remove(DataFile("zavora_rbac.json"));
  const json::object fresh = Call("GET", "/api/zavora/rbac/config", "", "").Json();
  ASSERT_NE(nullptr, JsonArray(fresh, "roles"));
  ASSERT_EQ(5u, JsonArray(fresh, "roles")->size());
  for (const json::value &role : *JsonArray(fresh, "roles")) {
    const std::string description = JsonString(role.get_object(), "description");
    // The words are checked in lower case, so a capitalised mention would also fail.
    for (const char *absent : {"stock", "payout", "check-in", "financial report"})
      EXPECT_EQ(std::string::npos, LowerAscii(description).find(absent)) << description;
  }
}

// While staff access is off, a client on the network may save but not switch
// it on; this computer may. Once on, the owner's token decides, wherever from.
TEST_F(StaffAccess, OnlyThisComputerSwitchesStaffAccessOn) {
  remote_address_ = "192.168.1.20";
  // A client on the network may not switch staff access on, even while it is off.
  SuiteAnswer refused = Post("/api/zavora/rbac/save", {{"enabled", true}, {"users", StaffUsers()}});
  EXPECT_EQ(403, refused.status);
  EXPECT_EQ("{\"ok\":false,\"rbacDenied\":true,\"error\":\"Staff Access can only be turned on at the computer that "
            "runs Zavora Radio, not over the network.\"}",
            refused.body);
  // The refusal writes nothing.
  EXPECT_FALSE(std::filesystem::exists(DataFile("zavora_rbac.json")));
  // The same client may save users as long as enabled is not set.
  ASSERT_EQ(200, Post("/api/zavora/rbac/save", {{"users", StaffUsers()}}).status);

  // The loopback address counts as this computer.
  remote_address_ = "127.0.0.1";
  ASSERT_EQ(200, Post("/api/zavora/rbac/save", {{"enabled", true}}).status);
  remote_address_ = "192.168.1.20";
  const std::string owner = SignIn("usr-admin", "1234");
  EXPECT_EQ(200, Post("/api/zavora/rbac/save", {{"token", owner}, {"autoLockMinutes", 3}}).status);
  EXPECT_EQ(200, Post("/api/zavora/rbac/save", {{"token", owner}, {"enabled", false}}).status);
  // The owner's token from the network may change settings and switch staff access off, but not
  // switch it back on.
  EXPECT_EQ(403, Post("/api/zavora/rbac/save", {{"token", owner}, {"enabled", true}}).status);
}
