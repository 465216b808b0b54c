// The suite's routes through the engine's dispatch: what the staff access
// gate adds to every API request (a stat of the staff access file while it is
// unchanged), the cost of the information answer and of a sign-in, and how
// long a PIN guessing run takes at the attempt limits (computed with a clock
// moved by hand). Prints figures; no pass or fail.
#include "BenchUtil.hpp"
#include "access/TZavoraStaffAccess.hpp"
#include "backup/TZavoraBackups.hpp"
#include "common/Json.hpp"
#include "access/PinAttemptLimits.hpp"
#include "common/RouteTable.hpp"
#include "suite/TZavoraManager.hpp"
#include "support/TempDir.hpp"

#include <chrono>
#include <cstdio>

using namespace zavora;
using namespace zavora::bench;

namespace {

// The clock of the PIN lockouts, moved by hand.
std::chrono::steady_clock::time_point g_now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

struct Suite {
  explicit Suite(const std::filesystem::path &dir)
      : manager("zavora-radio", "Zavora Radio: Live FM & World", dir, 19029),
        staff(manager.Core(), manager.Notifications(), [] { return g_now; }),
        backups(manager.Core(), manager.Notifications()) {
    manager.AddRoutes(routes);
    staff.AddRoutes(routes);
    backups.AddRoutes(routes);
    // A stand-in for the search, so the gate's cost is what is measured.
    routes.Add("GET", "/api/stations/search", Permission::kAny,
               [](const HttpRequest &, HttpResponse &r) { SendJson(r, 200, "{}"); });
  }
  TZavoraManager manager;
  TZavoraStaffAccess staff;
  TZavoraBackups backups;
  RouteTable routes;
};

HttpResponse Call(Suite &suite, const std::string &method, const std::string &path, const std::string &body = "",
                  const std::string &query = "") {
  HttpRequest request;
  request.method = method;
  request.path = path;
  request.query = query;
  request.body = body;
  HttpResponse response;
  request.remote_address = "192.168.1.50";
  Dispatch(suite.routes, &suite.staff, request, response);
  return response;
}

// The time a guessing run of `attempts` wrong PINs from one address takes at
// the limits, spread over `users` accounts. A greedy run tries again as soon
// as it is let; a patient one waits, after each lockout, until the counts
// start afresh, to get the free attempts again.
double GuessingDays(int attempts, int users, bool patient) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  PinAttemptLimits limits([&] { return now; });
  const auto window = limits.Limits().window;
  const std::string address = "192.168.1.66";
  std::vector<std::string> names;
  for (int i = 0; i < users; ++i) names.push_back("u" + std::to_string(i));
  const auto start = now;
  for (int made = 0, next = 0; made < attempts;) {
    // The first user who may be tried now, round robin; else wait for the
    // earliest to be let again.
    std::int64_t wait = 0;
    int chosen = -1;
    for (int k = 0; k < users && chosen < 0; ++k) {
      const int candidate = (next + k) % users;
      const std::int64_t left = limits.RetryAfter(address, {names[size_t(candidate)]});
      if (left == 0) chosen = candidate;
      else if (wait == 0 || left < wait) wait = left;
    }
    if (chosen < 0) {
      now += std::chrono::seconds(wait) + (patient ? window : std::chrono::seconds(0));
      continue;
    }
    limits.UserFailed(names[size_t(chosen)]);
    limits.AddressFailed(address);
    ++made;
    next = (chosen + 1) % users;
  }
  return std::chrono::duration<double>(now - start).count() / 86400.0;
}

}  // namespace

int main() {
  zavora::test::TempDir dir;
  Suite manager(dir.Path());
  const int runs = 5000;
  std::printf("suite request entry (%d runs each)\n", runs);

  PrintTiming("gate, staff access off: GET /api/stations/search",
              Measure(runs, [&] { Call(manager, "GET", "/api/stations/search"); }));

  // Staff access on with a realistic document: 20 users, a full audit log.
  json::array users;
  users.push_back(json::object{{"id", "usr-admin"}, {"name", "Owner"}, {"roleId", "admin"}, {"pin", "1234"}});
  for (int i = 0; i < 19; ++i)
    users.push_back(json::object{{"id", "u" + std::to_string(i)}, {"name", "Staff " + std::to_string(i)},
                                 {"roleId", "cashier"}, {"pin", "2468"}});
  Call(manager, "POST", "/api/zavora/rbac/save", ToJson(json::object{{"enabled", true}, {"users", users}}));
  for (int i = 0; i < 100; ++i)
    Call(manager, "POST", "/api/zavora/rbac/audit", ToJson(json::object{{"event", "Opened report " + std::to_string(i)}}));
  HttpResponse login = Call(manager, "POST", "/api/zavora/rbac/login", "{\"userId\":\"u7\",\"pin\":\"2468\"}");
  const std::string token = JsonString(ParseObjectOrEmpty(login.body), "token");
  const std::string query = "_zvr_tok=" + token;

  PrintTiming("gate, staff access on: GET /api/stations/search",
              Measure(runs, [&] { Call(manager, "GET", "/api/stations/search", "", query); }));
  PrintTiming("gate, staff access on: POST /api/settings (403)",
              Measure(runs, [&] { Call(manager, "POST", "/api/settings", "{}", query); }));
  PrintTiming("gate, paths outside /api/: GET /index.html", Measure(runs, [&] { Call(manager, "GET", "/index.html"); }));
  PrintTiming("GET /api/zavora/info", Measure(runs / 5, [&] { Call(manager, "GET", "/api/zavora/info", "", query); }));
  PrintTiming("POST /api/zavora/rbac/login (writes the audit log)",
              Measure(runs / 5, [&] { Call(manager, "POST", "/api/zavora/rbac/login", "{\"userId\":\"u3\",\"pin\":\"2468\"}"); }));
  // Wrong PINs, an hour apart on the lockout clock so that none is locked
  // out: each one counts up the user's one failure entry and writes the file.
  PrintTiming("login, wrong PIN (401, audit entry counted up)", Measure(runs / 5, [&] {
                g_now += std::chrono::hours(1);
                Call(manager, "POST", "/api/zavora/rbac/login", "{\"userId\":\"u4\",\"pin\":\"1111\"}");
              }));
  for (int i = 0; i < 5; ++i)
    Call(manager, "POST", "/api/zavora/rbac/login", "{\"userId\":\"u5\",\"pin\":\"1111\"}");
  PrintTiming("login while locked out (429, nothing written)",
              Measure(runs, [&] {
                Call(manager, "POST", "/api/zavora/rbac/login", "{\"userId\":\"u5\",\"pin\":\"1111\"}");
              }));

  std::printf("PIN guessing from one address, 10,000 wrong PINs at the limits (computed)\n");
  for (int users : {1, 20}) {
    for (bool patient : {false, true}) {
      std::printf("  %2d account%s %-8s %10.1f days\n", users, users == 1 ? ", " : "s,", patient ? "patient" : "greedy",
                  GuessingDays(10000, users, patient));
    }
  }
  return 0;
}
