// The suite's request entry: shared resources, information routes,
// integration settings, the open-URL route and the record files behind them.
#include "common/Text.hpp"
#include "outside/FakeTools.hpp"
#include "support/SuiteFixture.hpp"

#include <regex>

using namespace zavora;
using namespace zavora::test;

namespace {

// The exact body every refused route under the suite prefix answers with; it is compared byte for
// byte, so any change to its member order or wording fails the routing test below.
constexpr const char *kNotAvailable = "{\"ok\":false,\"error\":\"Requested action is not available.\"}";

// Collects member names in the order the object yields them, so comparing the result with a vector
// checks both which members the info document has and their order.
std::vector<std::string> Keys(const json::object &object) {
  std::vector<std::string> keys;
  for (const auto &member : object) keys.push_back(member.key());
  return keys;
}

// An empty subclass, so these tests get a suite name of their own while keeping the fixture's
// folders, manager and request helpers.
class SuiteManager : public SuiteFixture {};

}  // namespace

// Without ui/app-icon.png the route answers with a built-in SVG, even though the path ends in
// .png. Once that file exists, its bytes are served unchanged as image/png. A POST is left
// unhandled, so another route may still take it.
TEST_F(SuiteManager, AppIconIsTheUiFileOrTheBuiltInSvg) {
  SuiteAnswer svg = Call("GET", "/app-icon.png");
  EXPECT_TRUE(svg.handled);
  EXPECT_EQ(200, svg.status);
  EXPECT_EQ("image/svg+xml", svg.content_type);
  EXPECT_NE(std::string::npos, svg.body.find("viewBox=\"0 0 64 64\""));
  EXPECT_NE(std::string::npos, svg.body.find("fill=\"#047857\""));
  EXPECT_NE(std::string::npos, svg.body.find(">Z</text>"));

  // The explicit length of 16 keeps the embedded zero bytes, which the plain C-string constructor
  // would stop at.
  const std::string png("\x89PNG\r\n\x1a\n\0\0binary", 16);
  std::ofstream(app_dir_ / "ui" / "app-icon.png", std::ios::binary) << png;
  SuiteAnswer file = Call("GET", "/app-icon.png");
  EXPECT_EQ("image/png", file.content_type);
  EXPECT_EQ(png, file.body);
  EXPECT_FALSE(Call("POST", "/app-icon.png").handled);
}

// A missing file still answers 200 with a comment body of the right type. The common folder is the
// fallback; because it is written first and the app's own ui copy second, the last check proves
// the app copy wins.
TEST_F(SuiteManager, SharedUiResourcesFromUiThenCommonFolder) {
  struct Case {
    const char *path, *file, *type, *missing;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"/zavora-mobile-first.css", "zavora-mobile-first.css", "text/css; charset=utf-8",
            "/* zavora-mobile-first.css not found */"},
           {"/zavora-shell.js", "zavora-shell.js", "application/javascript; charset=utf-8",
            "/* zavora-shell not found */"},
       }) {
    SuiteAnswer missing = Call("GET", c.path);
    EXPECT_TRUE(missing.handled);
    EXPECT_EQ(200, missing.status);
    EXPECT_EQ(c.type, missing.content_type);
    EXPECT_EQ(c.missing, missing.body);

    std::filesystem::create_directories(dir_.Path() / "common");
    std::ofstream(dir_.Path() / "common" / c.file) << "shared";
    EXPECT_EQ("shared", Call("GET", c.path).body) << c.path;
    std::ofstream(app_dir_ / "ui" / c.file) << "own";
    EXPECT_EQ("own", Call("GET", c.path).body) << c.path;
  }
}

// Each case is under the suite prefix but has the wrong method, an unknown name, a trailing slash
// or a route this build lacks. Each one must still be handled as 404 with the same body. The
// second loop shows that paths outside the prefix are not handled, including the bare prefix
// without its slash and an upper-case spelling, so the match is case-sensitive.
TEST_F(SuiteManager, RoutesAnswerOnlyTheirMethodAndPathUnderTheSuiteFolder) {
  struct Case {
    const char *method, *path;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"GET", "/api/zavora/backup/run-now"},
           {"POST", "/api/zavora/backup/status"},
           {"POST", "/api/zavora/info"},
           {"GET", "/api/zavora/nothing"},
           {"GET", "/api/zavora/"},
           {"GET", "/api/zavora/info/"},
           {"POST", "/api/zavora/check-update"},
           {"POST", "/api/zavora/sms/send"},
           {"GET", "/api/zavora/customers"},
           {"GET", "/api/zavora/hardware/scan"},
           {"GET", "/api/zavora/sync/export"},
       }) {
    SuiteAnswer answer = Call(c.method, c.path);
    EXPECT_TRUE(answer.handled) << c.method << " " << c.path;
    EXPECT_EQ(404, answer.status) << c.method << " " << c.path;
    EXPECT_EQ(kNotAvailable, answer.body) << c.method << " " << c.path;
  }
  for (const char *path : {"/", "", "/api/state", "/api/zavora", "/API/ZAVORA/info", "/api/media/icon"})
    EXPECT_FALSE(Call("GET", path).handled) << path;
}

// The ping regex captures the machine id (ZVM- and twelve upper-case hex digits) and the LAN host;
// the info call later must report the same two values. The environment variable is set before both
// calls and removed right after info, so later tests do not see it.
TEST_F(SuiteManager, SyncPingAndInfo) {
  ::setenv("ZAVORA_API_BASE", "http://127.0.0.1:9/", 1);
  SuiteAnswer ping = Call("GET", "/api/zavora/sync/ping");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ping.body, m,
                               std::regex("\\{\"ok\":true,\"appSlug\":\"zavora-radio\",\"appName\":\"Zavora Radio: Live "
                                          "FM & World\",\"version\":\"1\\.2\\.0\",\"machineId\":\"(ZVM-[0-9A-F]{12})\","
                                          "\"port\":19029,\"lanPhoneURL\":\"http://([0-9.]+):19029/\"\\}")))
      << ping.body;

  WriteData("zavora_business.json", "{\"name\":\"Duka\"}");
  // A tickets file that holds an object instead of an array is reported as an empty tickets array.
  // A numeric paypalMode falls back to the default mode.
  WriteData("zavora_tickets.json", "{\"wrong\":\"kind\"}");
  WriteData("zavora_sms_log.json", "[{\"to\":\"+254712345678\"}]");
  WriteData("zavora_integrations.json", "{\"paystackSecretKey\":\"sk_live_abcdefghijkl\",\"paypalMode\":5}");
  json::object info = Call("GET", "/api/zavora/info").Json();
  ::unsetenv("ZAVORA_API_BASE");
  // Order matters here as well as membership, because Keys keeps the object's order.
  EXPECT_EQ((std::vector<std::string>{"ok", "appSlug", "appName", "version", "platform", "machineId", "lanPhoneURL",
                                      "productPageURL", "update", "integrations", "businessProfile", "notifications",
                                      "hardware", "smsLogs", "tickets", "cloudService"}),
            Keys(info));
  EXPECT_EQ("{\"address\":\"http://127.0.0.1:9/\",\"from\":\"environment\"}", ToJson(*JsonObject(info, "cloudService")));
  EXPECT_EQ(m[1].str(), JsonString(info, "machineId"));
  EXPECT_EQ("linux-x64", JsonString(info, "platform"));
  EXPECT_EQ("http://" + m[2].str() + ":19029/", JsonString(info, "lanPhoneURL"));
  // The product page is the cloud address followed by apps/ and the slug; the address's trailing
  // slash is not doubled.
  EXPECT_EQ("http://127.0.0.1:9/apps/zavora-radio", JsonString(info, "productPageURL"));
  EXPECT_EQ("{\"status\":\"up_to_date\",\"currentVersion\":\"1.2.0\",\"latestVersion\":\"1.2.0\",\"releaseNotes\":\"\","
            "\"readyToRestart\":false,\"selfUpdate\":true}",
            ToJson(*JsonObject(info, "update")));
  EXPECT_EQ("{\"name\":\"Duka\"}", ToJson(*JsonObject(info, "businessProfile")));
  EXPECT_EQ("{\"printers\":[],\"modems\":[]}", ToJson(*JsonObject(info, "hardware")));
  EXPECT_EQ("[]", ToJson(*JsonArray(info, "tickets")));
  EXPECT_EQ(1u, JsonArray(info, "smsLogs")->size());
  const json::object &integrations = *JsonObject(info, "integrations");
  // The exact member count is asserted, so adding or removing an integration setting changes this
  // number.
  EXPECT_EQ(32u, integrations.size());
  EXPECT_TRUE(JsonBool(integrations, "paystackSecretConfigured"));
  // The secret is masked as eight asterisks followed by its last four characters; the 20-character
  // key used here shows only its tail.
  EXPECT_EQ("********ijkl", JsonString(integrations, "paystackSecretMask"));
  EXPECT_EQ("live", JsonString(integrations, "paypalMode"));  // a number is no mode
  EXPECT_EQ("KES", JsonString(integrations, "paystackCurrency"));
  EXPECT_TRUE(JsonBool(integrations, "notificationsEnabled"));
  EXPECT_EQ(std::string::npos, ToJson(info).find("sk_live_abcdefghijkl"));
}

TEST_F(SuiteManager, IntegrationSettingsSave) {
  // The inputs cover each normalisation. Values are trimmed; currency, method and room code are
  // upper-cased; mode and provider are lower-cased. The IMEI keeps only its digits, a blank
  // endpoint takes the default, a non-object provider config is dropped, non-boolean flags are not
  // kept as true, a numeric printer becomes an empty string, and unknown members are dropped.
  SuiteAnswer saved = Post("/api/zavora/integrations",
                           {{"paystackPublicKey", "  pk_test_1 "},
                            {"paystackSecretKey", " sk_test_secret_123 "},
                            {"paystackCurrency", " usd "},
                            {"paypalMode", " SandBox "},
                            {"mspaceMethod", "get"},
                            {"syncRoomCode", "room-7"},
                            {"smsProvider", "Twilio"},
                            {"modemImei", "35-209900-176148-1"},
                            {"mspaceEndpoint", "  "},
                            {"smsProviderConfig", {{"accountSid", "AC1"}}},
                            {"emailProviderConfig", "not an object"},
                            {"notificationsEnabled", false},
                            {"cloudSyncEnabled", "yes"},
                            {"defaultPrinter", 12},
                            {"unknownMember", "ignored"}});
  EXPECT_EQ(200, saved.status);
  EXPECT_EQ("{\"ok\":true,\"message\":\"Saved Paystack, MSpace Bulk SMS & Hardware preferences.\"}", saved.body);
  json::object stored = ReadJson("zavora_integrations.json").as_object();
  EXPECT_EQ("pk_test_1", JsonString(stored, "paystackPublicKey"));
  EXPECT_EQ("sk_test_secret_123", JsonString(stored, "paystackSecretKey"));
  EXPECT_EQ("USD", JsonString(stored, "paystackCurrency"));
  EXPECT_EQ("sandbox", JsonString(stored, "paypalMode"));
  EXPECT_EQ("GET", JsonString(stored, "mspaceMethod"));
  EXPECT_EQ("ROOM-7", JsonString(stored, "syncRoomCode"));
  EXPECT_EQ("twilio", JsonString(stored, "smsProvider"));
  // Removing the dashes from 35-209900-176148-1 leaves the 15 digits 352099001761481.
  EXPECT_EQ("352099001761481", JsonString(stored, "modemImei"));
  EXPECT_EQ("https://api.mspace.co.ke/smsapi/v2/sendtext", JsonString(stored, "mspaceEndpoint"));
  EXPECT_EQ("{\"accountSid\":\"AC1\"}", ToJson(*JsonObject(stored, "smsProviderConfig")));
  EXPECT_FALSE(stored.contains("emailProviderConfig"));
  EXPECT_FALSE(JsonBool(stored, "notificationsEnabled", true));
  EXPECT_FALSE(JsonBool(stored, "cloudSyncEnabled", true));
  EXPECT_EQ("", JsonString(stored, "defaultPrinter"));
  EXPECT_FALSE(stored.contains("unknownMember"));
  EXPECT_EQ("paystackPublicKey", stored.begin()->key());  // the default document's order is kept

  // Empty secrets keep the stored one; the clear flags remove it; empty
  // cased values take their defaults.
  Post("/api/zavora/integrations", {{"paystackSecretKey", "  "}, {"paystackCurrency", ""}, {"paypalMode", ""}});
  stored = ReadJson("zavora_integrations.json").as_object();
  EXPECT_EQ("sk_test_secret_123", JsonString(stored, "paystackSecretKey"));
  EXPECT_EQ("KES", JsonString(stored, "paystackCurrency"));
  EXPECT_EQ("live", JsonString(stored, "paypalMode"));
  // Only the first of the two clear flags is checked; it is sent as a boolean and removes the
  // stored secret.
  Post("/api/zavora/integrations", {{"clearPaystackSecret", true}, {"clearPaypalSecret", "true"}});
  stored = ReadJson("zavora_integrations.json").as_object();
  EXPECT_EQ("", JsonString(stored, "paystackSecretKey"));

  // Provider credentials are shown masked; the mask sent back keeps them, a
  // new value replaces them, and the other members are stored as sent.
  Post("/api/zavora/integrations", {{"emailProviderConfig", {{"apiKey", "re_live_0123456789"}, {"fromEmail", "a@b.co"}}}});
  json::object shown = *JsonObject(*JsonObject(Call("GET", "/api/zavora/info").Json(), "integrations"), "emailProviderConfig");
  EXPECT_EQ("********6789", JsonString(shown, "apiKey"));
  EXPECT_EQ("a@b.co", JsonString(shown, "fromEmail"));
  EXPECT_EQ(std::string::npos, Call("GET", "/api/zavora/info").body.find("re_live_0123456789"));
  Post("/api/zavora/integrations", {{"emailProviderConfig", {{"apiKey", "********6789"}, {"fromEmail", "c@d.co"}}}});
  stored = ReadJson("zavora_integrations.json").as_object();
  EXPECT_EQ("re_live_0123456789", JsonString(*JsonObject(stored, "emailProviderConfig"), "apiKey"));
  EXPECT_EQ("c@d.co", JsonString(*JsonObject(stored, "emailProviderConfig"), "fromEmail"));
  Post("/api/zavora/integrations", {{"emailProviderConfig", {{"apiKey", "re_new_key_99"}, {"fromEmail", "c@d.co"}}}});
  stored = ReadJson("zavora_integrations.json").as_object();
  EXPECT_EQ("re_new_key_99", JsonString(*JsonObject(stored, "emailProviderConfig"), "apiKey"));

  // A body that is not JSON saves the settings unchanged.
  const std::string before = ReadData("zavora_integrations.json");
  // An array body is valid JSON but not an object. It still answers 200, and the file stays
  // identical byte for byte.
  EXPECT_EQ(200, Call("POST", "/api/zavora/integrations", "[1,2]").status);
  EXPECT_EQ(before, ReadData("zavora_integrations.json"));
}

// A fake xdg-open that exits 0 records each URL it is given. Only http or https URLs, in any
// letter case and after trimming, are opened. Other schemes, a missing scheme, quotes, backticks,
// dollar signs and control characters are refused with 422, while percent escapes and inner spaces
// pass.
TEST_F(SuiteManager, OpenUrlAcceptsOnlyPlainWebAddresses) {
  FakeTools tools;
  tools.Add("xdg-open", 0);
  const char *refused = "{\"ok\":false,\"opened\":false,\"error\":\"Invalid or unsupported browser URL.\"}";
  struct Case {
    std::string url;
    bool opened;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"https://example.com/a?b=1&c=2", true},
           {"  HTTP://EXAMPLE.COM/  ", true},
           {"Https://example.com/%24x", true},
           {"ftp://example.com/", false},
           {"file:///etc/passwd", false},
           {"javascript:alert(1)", false},
           {"example.com", false},
           {"https://example.com/it's", false},
           {"https://example.com/\"x\"", false},
           {"https://example.com/$HOME", false},
           {"https://example.com/`id`", false},
           {"https://example.com/a\nb", false},
           {"https://example.com/a\x01" "b", false},
           {"https://example.com/\x7f\t", true},  // blanks around are trimmed; DEL is no control character
           {"", false},
       }) {
    SuiteAnswer answer = Post("/api/zavora/open-url", {{"url", c.url}});
    EXPECT_EQ(c.opened ? 200 : 422, answer.status) << c.url;
    EXPECT_EQ(c.opened ? "{\"ok\":true,\"opened\":true}" : refused, answer.body) << c.url;
  }
  // A non-string url member and a body that is not a JSON object are refused like a bad address.
  EXPECT_EQ(422, Post("/api/zavora/open-url", {{"url", 5}}).status);
  EXPECT_EQ(422, Call("POST", "/api/zavora/open-url", "https://example.com/").status);
  Post("/api/zavora/open-url", {{"url", " https://example.com/x y "}});
  // The five opened URLs are listed in byte order, not in the order they were posted. Each one is
  // the trimmed form, so the trailing tab is gone.
  EXPECT_EQ((std::vector<std::string>{"HTTP://EXAMPLE.COM/", "Https://example.com/%24x", "https://example.com/a?b=1&c=2",
                                      "https://example.com/x y", "https://example.com/\x7f"}),
            tools.Runs("xdg-open", 5));
}

// With no opener registered, a valid address answers 200 with ok and opened false and an error
// message. A malformed address gets 422 instead.
TEST_F(SuiteManager, OpenUrlWithoutABrowserSaysSo) {
  FakeTools tools;
  SuiteAnswer answer = Post("/api/zavora/open-url", {{"url", "https://example.com/"}});
  EXPECT_EQ(200, answer.status);
  EXPECT_FALSE(JsonBool(answer.Json(), "ok", true));
  EXPECT_FALSE(JsonBool(answer.Json(), "opened", true));
  EXPECT_FALSE(JsonString(answer.Json(), "error").empty());
}

// Building the manager creates the three folders. Reads and unrelated posts write nothing; only
// saving integrations adds exactly one file to data.
TEST_F(SuiteManager, FoldersAreMadeAndNothingIsWrittenUntilASave) {
  Manager();
  for (const char *folder : {"data", "updates", "backups"})
    EXPECT_TRUE(std::filesystem::is_directory(app_dir_ / folder)) << folder;
  Call("GET", "/api/zavora/info");
  Call("GET", "/api/zavora/rbac/config");
  Call("POST", "/api/settings", "{\"x\":1}");
  // std::distance over a directory_iterator counts the folder's entries.
  EXPECT_EQ(0, std::distance(std::filesystem::directory_iterator(app_dir_ / "data"), {}));
  Post("/api/zavora/integrations", {{"modemPort", "/dev/ttyUSB0"}});
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(app_dir_ / "data"), {}));
}

// The saved settings file must be readable and writable by its owner only.
TEST_F(SuiteManager, ProviderKeysAreMaskedKeptAndPrivate) {
  SuiteAnswer saved = Post("/api/zavora/integrations",
                           {{"paystackSecretKey", "sk_live_abcdefghijkl"},
                            {"smsProviderConfig", {{"accountSid", "AC1"}, {"authToken", "twilio-token-123"}}},
                            {"emailProviderConfig", {{"apiKey", "re_key_0123456789"}, {"fromEmail", "a@b.co"}}},
                            {"waProviderConfig", {{"accessToken", "short"}, {"phoneNumberId", "55"}}}});
  EXPECT_EQ(200, saved.status);
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(DataFile("zavora_integrations.json")).permissions() & fs::perms::all);
  std::string info = Call("GET", "/api/zavora/info").body;
  // The short token is searched for with its quotes, so only a JSON string value of exactly that
  // text would match.
  for (const char *secret : {"sk_live_abcdefghijkl", "twilio-token-123", "re_key_0123456789", "\"short\""})
    EXPECT_FALSE(Contains(info, secret)) << secret;
  json::object integrations = *JsonObject(ParseObjectOrEmpty(info), "integrations");
  const json::object &sms = *JsonObject(integrations, "smsProviderConfig");
  EXPECT_EQ("AC1", JsonString(sms, "accountSid"));
  EXPECT_EQ("********-123", JsonString(sms, "authToken"));
  // A token too short to show a tail is masked as eight asterisks alone, while the 16-character
  // authToken shows its last four characters.
  EXPECT_EQ("********", JsonString(*JsonObject(integrations, "waProviderConfig"), "accessToken"));

  // The form sent back as shown, or with keys left empty, keeps the keys.
  json::object form;
  form["paystackSecretKey"] = JsonString(integrations, "paystackSecretMask");
  form["smsProviderConfig"] = sms;
  form["emailProviderConfig"] = json::object{{"apiKey", ""}, {"fromEmail", "new@b.co"}};
  form["waProviderConfig"] = json::object{{"accessToken", "a-new-token-value"}, {"phoneNumberId", "56"}};
  Post("/api/zavora/integrations", form);
  json::object stored = ReadJson("zavora_integrations.json").as_object();
  EXPECT_EQ("sk_live_abcdefghijkl", JsonString(stored, "paystackSecretKey"));
  EXPECT_EQ("twilio-token-123", JsonString(*JsonObject(stored, "smsProviderConfig"), "authToken"));
  EXPECT_EQ("re_key_0123456789", JsonString(*JsonObject(stored, "emailProviderConfig"), "apiKey"));
  EXPECT_EQ("new@b.co", JsonString(*JsonObject(stored, "emailProviderConfig"), "fromEmail"));
  EXPECT_EQ("a-new-token-value", JsonString(*JsonObject(stored, "waProviderConfig"), "accessToken"));
}
