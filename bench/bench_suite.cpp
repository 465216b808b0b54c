// The suite's request entry: what the staff access gate adds to every API
// request (it reads the staff access file each time), and the cost of the
// information answer and of a sign-in. Prints figures; no pass or fail.
#include "BenchUtil.hpp"
#include "common/Json.hpp"
#include "suite/TZavoraManager.hpp"
#include "support/TempDir.hpp"

#include <cstdio>

using namespace zavora;
using namespace zavora::bench;

namespace {

SuiteReply Call(TZavoraManager &manager, const std::string &method, const std::string &path,
                const std::string &body = "", const std::string &query = "") {
  SuiteReply reply;
  manager.HandleRequest(method, path, query, body, reply);
  return reply;
}

}  // namespace

int main() {
  zavora::test::TempDir dir;
  TZavoraManager manager("zavora-radio", "Zavora Radio: Live FM & World", dir.Path(), 19029);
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
  SuiteReply login = Call(manager, "POST", "/api/zavora/rbac/login", "{\"userId\":\"u7\",\"pin\":\"2468\"}");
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
