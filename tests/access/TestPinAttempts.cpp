// Limits on guessing staff PINs, with the clock moved by hand: lockouts per
// user and per client address, for sign-in and the save route's Admin PIN,
// and an audit log that keeps its older entries through a guessing run.
#include "access/PinAttemptLimits.hpp"
#include "outside/FakeTools.hpp"
#include "support/SuiteFixture.hpp"

#include <algorithm>
#include <chrono>
#include <set>

using namespace zavora;
using namespace zavora::test;
using namespace std::chrono_literals;

namespace {

constexpr const char *kOwner = "usr-admin";  // PIN 1234, may manage users
constexpr const char *kCashier = "cash";     // PIN 3333

std::string TooMany(int seconds) {
  return "{\"ok\":false,\"error\":\"Too many incorrect PINs. Try again in " + std::to_string(seconds) +
         " seconds.\"}";
}

class PinAttempts : public SuiteFixture {
 protected:
  PinAttempts() {
    tools_.Add("notify-send", 0);
    staff_clock_ = [this] { return now_; };
    json::array users{
        json::object{{"id", kOwner}, {"name", "Owner"}, {"roleId", "admin"}, {"pin", "1234"}},
        json::object{{"id", kCashier}, {"name", "Carl"}, {"roleId", "cashier"}, {"pin", "3333"}}};
    for (int i = 0; i < 6; ++i)
      users.push_back(json::object{{"id", "s" + std::to_string(i)}, {"roleId", "viewer"}, {"pin", "5555"}});
    // Switched on at this computer; the guesses come from the network.
    SuiteAnswer saved = Post("/api/zavora/rbac/save", {{"enabled", true}, {"users", users}});
    EXPECT_EQ(200, saved.status) << saved.body;
    remote_address_ = "192.168.1.50";
  }

  SuiteAnswer SignIn(const std::string &user, const std::string &pin) {
    return Post("/api/zavora/rbac/login", {{"userId", user}, {"pin", pin}});
  }
  // Staff access is on: a save without a token is authorised by the Admin PIN only.
  SuiteAnswer SaveWithAdminPin(const std::string &pin) {
    return Post("/api/zavora/rbac/save", {{"adminPin", pin}, {"autoLockMinutes", 3}});
  }
  // The Retry-After of a 429, checked against the body; 0 for any other answer.
  int RetryAfter(const SuiteAnswer &answer) {
    if (answer.status != 429) return 0;
    const int seconds = std::stoi(Header(answer, "Retry-After"));
    EXPECT_EQ(TooMany(seconds), answer.body);
    return seconds;
  }
  std::string Header(const SuiteAnswer &answer, const std::string &name) {
    for (const auto &[key, value] : answer.headers)
      if (EqualsIgnoreCase(key, name)) return value;
    return "";
  }
  std::vector<std::string> AuditEvents() {
    std::vector<std::string> events;
    const json::value document = ReadJson("zavora_rbac.json");
    for (const json::value &entry : document.as_object().at("auditLog").as_array())
      events.push_back(JsonString(entry.as_object(), "actor") + ": " + JsonString(entry.as_object(), "event"));
    return events;
  }

  FakeTools tools_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

TEST_F(PinAttempts, FiveFailuresLockTheUserForDoublingTimes) {
  struct Step {
    const char *label;
    const char *user, *pin;
    int status;
    int retry_after;  // of a 429
    std::chrono::seconds then;  // the clock moves on by this afterwards
  };
  for (const Step &s : std::initializer_list<Step>{
           {"1st failure", kCashier, "0000", 401, 0, 1s},
           {"2nd", kCashier, "0001", 401, 0, 1s},
           {"3rd", kCashier, "0002", 401, 0, 1s},
           {"4th", kCashier, "0003", 401, 0, 1s},
           {"5th failure locks for 30 s", kCashier, "0004", 401, 0, 1s},
           {"the right PIN is refused", kCashier, "3333", 429, 29, 0s},
           {"another user is not", kOwner, "1234", 200, 0, 28s},
           {"a second before the end", kCashier, "3333", 429, 1, 1s},
           {"6th failure locks for 60 s", kCashier, "0005", 401, 0, 0s},
           {"refused again", kCashier, "3333", 429, 60, 60s},
           {"7th failure: 120 s", kCashier, "0006", 401, 0, 0s},
           {"doubled", kCashier, "0007", 429, 120, 120s},
           {"the right PIN at last", kCashier, " 3333 ", 200, 0, 0s},
           {"success cleared the count", kCashier, "0008", 401, 0, 0s},
           {"one failure is no lockout", kCashier, "3333", 200, 0, 0s},
       }) {
    SuiteAnswer answer = SignIn(s.user, s.pin);
    EXPECT_EQ(s.status, answer.status) << s.label << ": " << answer.body;
    EXPECT_EQ(s.retry_after, RetryAfter(answer)) << s.label;
    now_ += s.then;
  }
}

TEST_F(PinAttempts, LockoutsDoubleUpToFifteenMinutesAndAQuarterHourStartsAfresh) {
  for (int i = 0; i < 4; ++i) SignIn(kCashier, "0000");
  std::vector<int> lockouts;
  for (int i = 0; i < 8; ++i) {
    SignIn(kCashier, "0000");
    const int wait = RetryAfter(SignIn(kCashier, "3333"));
    lockouts.push_back(wait);
    now_ += std::chrono::seconds(wait);
  }
  EXPECT_EQ((std::vector<int>{30, 60, 120, 240, 480, 900, 900, 900}), lockouts);
  // A quarter hour without failures after the lockout: the user starts
  // afresh, and failures older than a quarter hour are forgotten.
  now_ += 15min;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(401, SignIn(kCashier, "0000").status);
  now_ += 15min;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(401, SignIn(kCashier, "0000").status);
  EXPECT_EQ(200, SignIn(kCashier, "3333").status);
}

TEST_F(PinAttempts, TwentyFailuresFromOneAddressLockItForEveryUser) {
  for (int round = 0; round < 4; ++round)
    for (const char *user : {"s0", "s1", "s2", "s3", "s4"}) EXPECT_EQ(401, SignIn(user, "0000").status) << user;
  // 20 failures, none of the users at 5: the address is locked, for every user.
  EXPECT_EQ(30, RetryAfter(SignIn(kOwner, "1234")));
  EXPECT_EQ(30, RetryAfter(SignIn("s5", "5555")));
  EXPECT_EQ(30, RetryAfter(SaveWithAdminPin("1234")));
  // Another address is not; nor is a user without a PIN to guess.
  remote_address_ = "192.168.1.51";
  EXPECT_EQ(200, SignIn(kOwner, "1234").status);
  remote_address_ = "192.168.1.50";
  now_ += 30s;
  EXPECT_EQ(200, SignIn(kOwner, "1234").status);
  // One more failure from there doubles its lockout.
  EXPECT_EQ(401, SignIn("s5", "0000").status);
  EXPECT_EQ(60, RetryAfter(SignIn("s5", "5555")));
  EXPECT_EQ(std::string("192.168.1.50: Sign-in from this address locked for 60 seconds after repeated incorrect PINs"),
            AuditEvents()[0]);
}

TEST_F(PinAttempts, TheAdminPinOfTheSaveRouteCountsWithSignIn) {
  const std::string denied =
      "{\"ok\":false,\"rbacDenied\":true,\"error\":\"Administrator permission or Admin PIN is required to update "
      "users and roles.\"}";
  const std::string file_before = ReadData("zavora_rbac.json");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(denied, SaveWithAdminPin("9999").body);
  EXPECT_EQ(file_before, ReadData("zavora_rbac.json")) << "a failed Admin PIN alone writes nothing";
  EXPECT_EQ(401, SignIn(kOwner, "0000").status);
  EXPECT_EQ(403, SaveWithAdminPin("9998").status);  // the 5th failure of the owner's PIN
  EXPECT_EQ(30, RetryAfter(SignIn(kOwner, "1234")));
  EXPECT_EQ(30, RetryAfter(SaveWithAdminPin("1234")));
  now_ += 30s;
  SuiteAnswer saved = SaveWithAdminPin(" 1234 ");
  EXPECT_EQ(200, saved.status) << saved.body;
  EXPECT_EQ(3, JsonInt(saved.Json(), "autoLockMinutes"));
  // The right Admin PIN cleared the owner's count.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(401, SignIn(kOwner, "0000").status);
  EXPECT_EQ(200, SignIn(kOwner, "1234").status);
}

TEST_F(PinAttempts, GuessingRunsAreCoalescedInTheAuditLogAndTheOwnerIsTold) {
  for (int i = 1; i <= 60; ++i) Post("/api/zavora/rbac/audit", {{"event", "before " + std::to_string(i)}});
  const std::vector<std::string> before = AuditEvents();

  // 200 failures: guesses for the owner and the cashier, from two addresses,
  // waiting out every lockout.
  int refused = 0;
  for (int i = 0; i < 200;) {
    remote_address_ = i % 3 ? "192.168.1.50" : "192.168.1.77";
    SuiteAnswer answer = SignIn(i % 2 ? kOwner : kCashier, std::to_string(7000 + i));
    if (answer.status == 429) {
      now_ += std::chrono::seconds(RetryAfter(answer));
      ++refused;
      continue;
    }
    ASSERT_EQ(401, answer.status) << answer.body;
    ++i;
  }
  EXPECT_GT(refused, 0);
  const std::vector<std::string> after = AuditEvents();
  ASSERT_LE(after.size(), before.size() + 6u);
  // Every entry from before the run is still there, in order.
  EXPECT_EQ(before, std::vector<std::string>(after.end() - before.size(), after.end()));
  // One failure entry per user, counting its failures.
  std::vector<std::string> failures;
  for (const std::string &event : after)
    if (event.find("Failed PIN") != std::string::npos) failures.push_back(event);
  ASSERT_EQ(2u, failures.size());
  EXPECT_NE(failures.end(), std::find(failures.begin(), failures.end(),
                                      "Owner: Failed PIN sign-in attempt blocked (100 times)"));
  EXPECT_NE(failures.end(), std::find(failures.begin(), failures.end(),
                                      "Carl: Failed PIN sign-in attempt blocked (100 times)"));

  // A sign-in ends the run: the next failure is a new entry.
  now_ += 1h;
  ASSERT_EQ(200, SignIn(kOwner, "1234").status);
  ASSERT_EQ(401, SignIn(kOwner, "0000").status);
  EXPECT_EQ("Owner: Failed PIN sign-in attempt blocked", AuditEvents()[0]);

  // The owner was told once of each run's first lockout, not of every one.
  const json::array notices = ReadJson("zavora_notifications.json").as_array();
  ASSERT_FALSE(notices.empty());
  std::set<std::string> bodies;
  for (const json::value &notice : notices) {
    EXPECT_EQ("Staff sign-in locked", JsonString(notice.as_object(), "title"));
    bodies.insert(JsonString(notice.as_object(), "body"));
  }
  EXPECT_TRUE(bodies.count("Sign-in of Owner is locked for 30 seconds after repeated incorrect PINs."))
      << ToJson(notices);
  EXPECT_LE(notices.size(), 4u) << ToJson(notices);
  EXPECT_TRUE(tools_.Ran("notify-send"));
}

TEST(PinAttemptLimitsRules, RetryAfterRoundsUpAndCountsAreKeptApart) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  PinAttemptLimits limits([&] { return now; });
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, limits.UserFailed("Ann").seconds);
  const PinAttemptLimits::Lockout first = limits.UserFailed("ANN");  // ids ignore case
  EXPECT_EQ(30, first.seconds);
  EXPECT_TRUE(first.first);
  now += 29500ms;
  EXPECT_EQ(1, limits.RetryAfter("10.0.0.1", {"ann"}));
  EXPECT_EQ(0, limits.RetryAfter("10.0.0.1", {"bob"}));
  EXPECT_EQ(1, limits.RetryAfter("10.0.0.1", {"bob", "Ann"}));
  now += 500ms;
  EXPECT_EQ(0, limits.RetryAfter("10.0.0.1", {"ann"}));
  const PinAttemptLimits::Lockout second = limits.UserFailed("ann");
  EXPECT_EQ(60, second.seconds);
  EXPECT_FALSE(second.first);
  limits.UserSucceeded("Ann");
  EXPECT_EQ(0, limits.RetryAfter("", {"ann"}));
  // Addresses are counted apart from users, with their own threshold.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(0, limits.AddressFailed("10.0.0.1").seconds);
  EXPECT_EQ(30, limits.AddressFailed("10.0.0.1").seconds);
  EXPECT_EQ(30, limits.RetryAfter("10.0.0.1", {"ann"}));
  EXPECT_EQ(0, limits.RetryAfter("10.0.0.2", {"ann"}));
}

}  // namespace
