// The service's pure pieces: secret hashes, guessing limits, the room action
// shapes, release rules (signed as the engine verifies), the command line.
#include "cloud/CloudCommandLine.hpp"
#include "cloud/GuessLimits.hpp"
#include "cloud/ReleaseRules.hpp"
#include "cloud/RoomActions.hpp"
#include "cloud/SecretHash.hpp"
#include "cloud/VerifiedSecrets.hpp"
#include "outside/RsaPrivateKey.hpp"
#include "updates/UpdateKey.hpp"
#include "updates/UpdateRules.hpp"
#include "common/Hex.hpp"
#include "support/UpdateSigning.hpp"

#include <gtest/gtest.h>

using namespace zavora;
using namespace zavora::cloud;

// Tests the service's pieces that need neither a store nor a network. These are scrypt secret
// records, guess limits driven by a clock the test moves, and the checks that decide which room
// actions may be queued. They also cover follow-ups rebuilt from a machine's state, release
// signatures checked with the engine's own verifier, and the command-line parser with an injected
// environment. The last two cover the memory of verified secrets and the text form of attempt
// counts. Each test builds its inputs inline and checks only returned values.
TEST(SecretHash, MatchesOnlyItsSecretAndNeverHoldsIt) {
  // A low cost keeps the test fast. The stored prefix shows N = 1024 written as its exponent, 10,
  // followed by 8 and 1.
  const ScryptCost cheap{1024, 8, 1};
  const std::string secret = "4f1c0ffee";
  std::string stored = HashSecret(secret, cheap);
  EXPECT_EQ(std::string::npos, stored.find(secret));
  EXPECT_EQ(0u, stored.rfind("scrypt$10$8$1$", 0)) << stored;
  EXPECT_TRUE(SecretMatches(secret, stored));
  // Only the last letter's case differs, and that is enough to fail the match.
  EXPECT_FALSE(SecretMatches("4f1c0ffeE", stored));
  // Two hashes of one secret differ (a salt each).
  EXPECT_NE(stored, HashSecret(secret, cheap));
  // Damaged or hostile records match nothing (and never run a huge cost).
  for (const char *bad : {"", "sha256$abc", "scrypt$10$8$1$zz$00", "scrypt$40$8$1$00$00",
                          "scrypt$10$8$1$0011$0011"})
    EXPECT_FALSE(SecretMatches(secret, bad)) << bad;
}

TEST(GuessLimits, LocksATargetAndAnAddressOutAndDoublesTheLockout) {
  // Starts one hour past the steady clock's zero point. Time moves only when the test advances
  // now.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  GuessRules rules;
  rules.target_failures = 3;
  rules.address_failures = 5;
  // The lambda captures now by reference, so advancing now moves the limiter's clock.
  GuessLimits limits([&now] { return now; }, rules);
  EXPECT_EQ(0, limits.Failed("vault", "1.1.1.1"));
  EXPECT_EQ(0, limits.Failed("vault", "1.1.1.2"));
  // The third failure on "vault" locks it even though each failure came from a different address.
  EXPECT_EQ(30, limits.Failed("vault", "1.1.1.3"));  // the vault's third failure
  // The lock belongs to the target, so a fresh address still has to wait 30 seconds.
  EXPECT_EQ(30, limits.RetryAfter("vault", "9.9.9.9"));
  EXPECT_EQ(0, limits.RetryAfter("other", "1.1.1.1"));
  now += std::chrono::seconds(31);
  // After waiting out the 30-second lock, the next failure locks again for 60 seconds.
  EXPECT_EQ(60, limits.Failed("vault", "1.1.1.4"));  // each failure after a lockout doubles it
  // A right secret clears the target, never the address.
  for (int i = 0; i < 5; ++i) limits.Failed("t" + std::to_string(i), "6.6.6.6");
  limits.Succeeded("t4");
  EXPECT_GT(limits.RetryAfter("t4", "6.6.6.6"), 0);
  limits.Succeeded("vault");
  EXPECT_EQ(0, limits.RetryAfter("vault", "7.7.7.7"));
}

TEST(RoomActions, OnlyThePhonesShapesAreQueued) {
  struct Case {
    const char *action;
    bool queued;
  };
  // Allowed shapes include a lowercase method, a missing method, presets with 8 entries and a
  // volume of 1. Trailing slashes, percent-encoded paths, string bodies, unknown sections or keys,
  // 13 presets, an unknown preset, extra top-level fields and non-object actions are refused.
  for (const Case &c : std::initializer_list<Case>{
           {R"({"method":"POST","path":"/api/state/put","body":{"section":"favorites","data":["a","b"]}})", true},
           {R"({"path":"/api/state/put","body":{"section":"presets","data":["a",null,null,null,null,null,null,"x"]}})", true},
           {R"({"method":"put","path":"/api/settings","body":{"volume":0.4}})", true},
           {R"({"path":"/api/settings","body":{"theme":"dark","volume":1}})", true},
           {R"({"path":"/api/preset","body":{"preset":"talk_news"}})", true},
           {R"({"method":"DELETE","path":"/api/settings","body":{"volume":0.4}})", false},
           {R"({"path":"/api/zavora/backup/restore","body":{}})", false},
           {R"({"path":"/api/settings/","body":{"volume":0.4}})", false},
           {R"({"path":"/api/%73ettings","body":{"volume":0.4}})", false},
           {R"({"path":"/api/settings","body":{"volume":2}})", false},
           {R"({"path":"/api/settings","body":{"catalogueSource":"http://evil"}})", false},
           {R"({"path":"/api/settings","body":{"theme":"neon"}})", false},
           {R"({"path":"/api/settings","body":"{\"volume\":0.4}"})", false},
           {R"({"path":"/api/state/put","body":{"section":"settings","data":[]}})", false},
           {R"({"path":"/api/state/put","body":{"patch":{"favorites":[]}}})", false},
           {R"({"path":"/api/state/put","body":{"section":"favorites","data":[1]}})", false},
           {R"({"path":"/api/state/put","body":{"section":"presets","data":[null,null,null,null,null,null,null,null,null,null,null,null,null]}})", false},
           {R"({"path":"/api/preset","body":{"preset":"loud"}})", false},
           {R"({"path":"/api/preset","body":{"preset":"kenya_fm"},"extra":1})", false},
           {R"(["/api/preset"])", false}}) {
    CheckedAction checked = CheckRoomAction(*ParseJson(c.action));
    EXPECT_EQ(c.queued, checked.queued.has_value()) << c.action << " " << checked.refusal;
    if (!c.queued) {
      // Every refusal must carry a reason, not only an empty result.
      EXPECT_FALSE(checked.refusal.empty()) << c.action;
    }
  }
  // What is queued is what the engine's replay accepts, method raised.
  CheckedAction put = CheckRoomAction(*ParseJson(R"({"method":"put","path":"/api/settings","body":{"volume":0.5}})"));
  ASSERT_TRUE(put.queued);
  json::object queued = ParseObjectOrEmpty(*put.queued);
  EXPECT_EQ("PUT", JsonString(queued, "method"));
  EXPECT_EQ("/api/settings", JsonString(queued, "path"));
  EXPECT_EQ(0.5, JsonObject(queued, "body")->at("volume").to_number<double>());
}

// What the room's actions touched, and the follow-ups read from the state
// of the machine that applied them: only shapes the queue would take.
TEST(RoomActions, FollowUpsCarryWhatTheActionsTouchedAsTheStateHasIt) {
  // Builds each expected action through the same check the queue uses, so the comparisons below
  // are against queued form.
  auto queued = [](const char *action) { return *CheckRoomAction(*ParseJson(action)).queued; };
  const std::vector<std::string> actions{
      queued(R"({"path":"/api/settings","body":{"theme":"dark"}})"),
      queued(R"({"path":"/api/state/put","body":{"section":"presets","data":["s1",null]}})"),
      queued(R"({"path":"/api/preset","body":{"preset":"talk_news"}})")};
  // The settings action touched theme and the state action presets. The preset action adds no
  // kind, and the kinds come out sorted.
  EXPECT_EQ("presets,theme", TouchedKinds("", actions));
  // Kinds already recorded are merged with the new ones into one sorted list.
  EXPECT_EQ("favorites,presets,theme", TouchedKinds("favorites,theme", actions));
  // With no actions, the earlier kinds are kept as they are.
  EXPECT_EQ("volume", TouchedKinds("volume", {}));

  json::object state = ParseObjectOrEmpty(
      R"({"favorites":["s1","s2"],"presets":["s3",null],"settings":{"theme":"light","volume":0.25,"eqPreset":"x"}})");
  // Results follow the order of the kinds asked for. Each setting becomes its own settings action,
  // and eqPreset, not asked for, is left out.
  std::vector<std::pair<std::string, std::string>> follow = FollowUpActions(state, "favorites,presets,theme,volume");
  ASSERT_EQ(4u, follow.size());
  EXPECT_EQ(std::make_pair(std::string("favorites"),
                           queued(R"({"path":"/api/state/put","body":{"section":"favorites","data":["s1","s2"]}})")),
            follow[0]);
  EXPECT_EQ(queued(R"({"path":"/api/state/put","body":{"section":"presets","data":["s3",null]}})"), follow[1].second);
  EXPECT_EQ(queued(R"({"path":"/api/settings","body":{"theme":"light"}})"), follow[2].second);
  EXPECT_EQ(queued(R"({"path":"/api/settings","body":{"volume":0.25}})"), follow[3].second);
  // Missing, or what the queue would refuse: left out.
  json::object odd = ParseObjectOrEmpty(R"({"favorites":[7],"settings":{"theme":"neon"}})");
  // favorites holds a number and theme a value the queue refuses, while presets and volume are
  // missing, so no follow-up is built.
  EXPECT_TRUE(FollowUpActions(odd, "favorites,presets,theme,volume").empty());
}

TEST(ReleaseRules, TheServicesSignatureVerifiesInTheEngine) {
  // A key of the test's own, written as the release command reads it.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pair(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  ASSERT_EQ(1, PEM_write_bio_PrivateKey(bio.get(), pair.get(), nullptr, nullptr, 0, nullptr, nullptr));
  char *data = nullptr;
  // data points into the BIO's buffer and stays valid only while bio lives, which covers its use
  // in the next line.
  long length = BIO_get_mem_data(bio.get(), &data);
  RsaPrivateKey key = RsaPrivateKey::FromPem(std::string_view(data, std::size_t(length)));
  // The engine's key comes from the public PEM of the service key, so both sides start from the
  // same key.
  std::optional<RsaPublicKey> engine_key = UpdateKeyFromPem(key.PublicPem());
  ASSERT_TRUE(engine_key);

  const std::string sha = std::string(64, 'A');
  const std::string message = BinarySignedMessage("zavora-radio", "linux-x64", "1.3.0", sha);
  EXPECT_TRUE(VerifyUpdateSignature(*engine_key, message, HexEncode(key.SignSha256(message))));
  // A signature made for version 1.3.1 must not verify against the 1.3.0 message.
  EXPECT_FALSE(VerifyUpdateSignature(*engine_key, message,
                                     HexEncode(key.SignSha256(BinarySignedMessage("zavora-radio", "linux-x64", "1.3.1", sha)))));
  EXPECT_THROW(RsaPrivateKey::FromPem("not a key"), CryptoError);
}

TEST(CommandLine, ReadsCommandsOptionsAndVariables) {
  // Stands in for the process environment: only the two named variables have values, and every
  // other name reads as empty.
  auto env = [](const char *name) -> std::string {
    if (std::string(name) == "ZAVORA_CLOUD_DATA") return "/srv/cloud";
    if (std::string(name) == "ZAVORA_CLOUD_LISTEN") return "0.0.0.0:9000";
    return "";
  };
  auto none = [](const char *) { return std::string(); };

  ParsedCommandLine defaults = ParseCommandLine({"serve"}, none);
  ASSERT_TRUE(defaults.line) << defaults.error;
  // With no options and an empty environment the defaults apply: a local folder, loopback, port
  // 8790.
  EXPECT_EQ("./zavora-cloud-data", defaults.line->data_dir);
  EXPECT_EQ("127.0.0.1", defaults.line->host);
  EXPECT_EQ(8790, defaults.line->port);

  ParsedCommandLine from_env = ParseCommandLine({"serve"}, env);
  ASSERT_TRUE(from_env.line);
  EXPECT_EQ("/srv/cloud", from_env.line->data_dir);
  EXPECT_EQ("0.0.0.0", from_env.line->host);
  EXPECT_EQ(9000, from_env.line->port);

  ParsedCommandLine flags =
      ParseCommandLine({"serve", "--data", "d", "--listen", "localhost:1234", "--vault-archives", "3"}, env);
  ASSERT_TRUE(flags.line);
  EXPECT_EQ("d", flags.line->data_dir);
  // Options override the environment, and "localhost" is stored as 127.0.0.1.
  EXPECT_EQ("127.0.0.1", flags.line->host);
  EXPECT_EQ(1234, flags.line->port);
  EXPECT_EQ(3, flags.line->vault_archives.value_or(0));
  EXPECT_FALSE(flags.line->behind_proxy);
  ParsedCommandLine proxied = ParseCommandLine({"serve", "--behind-proxy", "yes"}, none);
  ASSERT_TRUE(proxied.line);
  EXPECT_TRUE(proxied.line->behind_proxy);

  // Refused: a non-loopback listen address, a port over 65535, an option missing its value,
  // unknown options and commands, a negative byte limit, a release missing required options, an
  // option that does not belong to the command, a non-PostgreSQL database, and migrate without
  // both its source and its target.
  for (std::vector<std::string> bad : std::initializer_list<std::vector<std::string>>{
           {"serve", "--listen", "10.1.2.3:80"}, {"serve", "--listen", "127.0.0.1:70000"},
           {"serve", "--data"}, {"serve", "--bogus", "1"}, {"serve", "--behind-proxy", "maybe"}, {"serve", "--vault-bytes", "-1"},
           {"release", "--version", "1.3.0"}, {"admin-token", "--listen", "127.0.0.1:1"}, {"explode"},
           {"serve", "--database", "mysql://h/db"}, {"migrate", "--database", "postgresql://h/db"},
           {"migrate", "--from-sqlite", "d"}, {"serve", "--from-sqlite", "d"}})
    EXPECT_FALSE(ParseCommandLine(bad, none).line) << bad[0] << " " << (bad.size() > 1 ? bad[1] : "");
  ParsedCommandLine release = ParseCommandLine(
      {"release", "--channel", "linux-x64", "--version", "1.3.0", "--exe", "e", "--key", "k", "--notes", "n"}, none);
  ASSERT_TRUE(release.line) << release.error;
  // The app defaults to "zavora-radio" when no app option is given.
  EXPECT_EQ("zavora-radio", release.line->app);

  // PostgreSQL from the option, else the environment; none is SQLite.
  EXPECT_EQ("", defaults.line->database);
  // Only ZAVORA_CLOUD_DATABASE has a value here, so the database can come from the environment
  // alone.
  auto with_database = [](const char *name) {
    return std::string(std::string_view(name) == "ZAVORA_CLOUD_DATABASE" ? "postgresql://env@h/db" : "");
  };
  EXPECT_EQ("postgresql://env@h/db", ParseCommandLine({"serve"}, with_database).line->database);
  // A keyword-style connection string given as an option wins over the environment's URL.
  EXPECT_EQ("host=/run/pg dbname=z",
            ParseCommandLine({"admin-token", "--database", "host=/run/pg dbname=z"}, with_database).line->database);
  ParsedCommandLine migrate =
      ParseCommandLine({"migrate", "--from-sqlite", "/srv/old", "--database", "postgresql://u@h/db"}, none);
  ASSERT_TRUE(migrate.line) << migrate.error;
  EXPECT_EQ("/srv/old", migrate.line->from_sqlite);
}

TEST(VerifiedSecrets, RemembersOnlyTheRightSecretOfEachTarget) {
  VerifiedSecrets verified;
  // Lookups are keyed by target and secret together: the right secret under another target is
  // unknown.
  EXPECT_FALSE(verified.Known("room", "pass one"));
  verified.Remember("room", "pass one");
  EXPECT_TRUE(verified.Known("room", "pass one"));
  EXPECT_FALSE(verified.Known("room", "pass two"));
  EXPECT_FALSE(verified.Known("other room", "pass one"));
}

TEST(AttemptCounts, ACountSurvivesItsTextAndDamagedTextIsAFreshCount) {
  zavora::AttemptCount count;
  count.failures = {1000, 2500, 9000};
  count.lockouts = 3;
  count.locked_until = 99000;
  // Failures, lockouts and locked_until all survive a format and parse round trip.
  zavora::AttemptCount back = zavora::ParseAttemptCount(zavora::FormatAttemptCount(count));
  EXPECT_EQ(count.failures, back.failures);
  EXPECT_EQ(3u, back.lockouts);
  EXPECT_EQ(99000, back.locked_until);
  // An empty failure list with zero counts is valid text, not damage.
  EXPECT_TRUE(zavora::ParseAttemptCount(";0;0").failures.empty());
  // Each damaged text, whether a missing or extra field, a non-number or an empty entry, parses to
  // a count with every field zero.
  for (const char *bad : {"", "1,2", "x;1;2", "1,,2;1;2", "1;y;2", "1;1;", "1;1;2;3"}) {
    zavora::AttemptCount parsed = zavora::ParseAttemptCount(bad);
    EXPECT_TRUE(parsed.failures.empty() && parsed.lockouts == 0 && parsed.locked_until == 0) << bad;
  }
}
