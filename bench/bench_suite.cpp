// The suite's routes through the engine's dispatch: what the staff access
// gate adds to every API request (a stat of the staff access file while it is
// unchanged), and the cost of the information answer and of a sign-in.
// Prints figures; no pass or fail.
#include "BenchUtil.hpp"
#include "access/TZavoraStaffAccess.hpp"
#include "backup/TZavoraBackups.hpp"
#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "suite/TZavoraManager.hpp"
#include "support/TempDir.hpp"

#include <cstdio>

using namespace zavora;
using namespace zavora::bench;

namespace {

struct Suite {
  explicit Suite(const std::filesystem::path &dir)
      : manager("zavora-radio", "Zavora Radio: Live FM & World", dir, 19029), staff(manager.Core()),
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
  Dispatch(suite.routes, &suite.staff, request, response);
  return response;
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
  return 0;
}
