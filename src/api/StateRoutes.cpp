#include "api/StateRoutes.hpp"

#include "common/Text.hpp"
#include "common/Url.hpp"

namespace zavora {

namespace {

constexpr std::int64_t kDefaultSearchLimit = 36;

void AnswerWithState(TRadioDB &db, HttpResponse &response, std::string_view prefix) {
  std::string state = db.StateJSON();
  std::string body;
  body.reserve(prefix.size() + state.size() + 1);
  body.append(prefix).append(state).append("}");
  SendJson(response, 200, std::move(body));
}

void PutState(TRadioDB &db, const json::object &body) {
  if (const json::object *patch = JsonObject(body, "patch")) {
    db.ApplyPatch(patch);
    return;
  }
  if (const json::value *section = JsonMember(body, "section")) {
    std::string name = section->is_string() ? Trim(section->get_string()) : std::string();
    const json::value *data = JsonMember(body, "data");
    if (!name.empty() && data) db.PutSection(name, ToJson(*data));
    return;
  }
  db.ApplyPatch(&body);
}

}  // namespace

json::object ParseBody(std::string_view body) { return ParseObjectOrEmpty(body); }

void StateRoutes::Search(const HttpRequest &request, HttpResponse &response) {
  std::string limit_text = QueryParam(request.query, "limit");
  std::string cc = QueryParam(request.query, "cc");
  std::string field = QueryParam(request.query, "field");
  std::string q = QueryParam(request.query, "q");
  // A 32-bit integer, as the user interface sends it; anything else: 36.
  auto parsed = ParseInt(limit_text);
  std::int64_t limit = parsed && *parsed >= INT32_MIN && *parsed <= INT32_MAX ? *parsed : kDefaultSearchLimit;
  std::shared_ptr<const StationIndex> index;
  {
    std::lock_guard<std::mutex> guard(lock_);
    index = db_.StationIndexSnapshot();
  }
  SendJson(response, 200, index->Search(q, field, cc, limit));
}

RouteHandler StateRoutes::Locked(void (*route)(TRadioDB &, const HttpRequest &, HttpResponse &)) {
  return [this, route](const HttpRequest &request, HttpResponse &response) {
    std::lock_guard<std::mutex> guard(lock_);
    route(db_, request, response);
  };
}

void StateRoutes::AddRoutes(RouteTable &routes) {
  routes.Add("GET", "/api/state", Permission::kOpen, Locked([](TRadioDB &db, const HttpRequest &, HttpResponse &r) {
               SendJson(r, 200, db.StateJSON());
             }));
  routes.Add("POST", "/api/state/put", Permission::kCreateOrEdit,
             Locked([](TRadioDB &db, const HttpRequest &q, HttpResponse &r) {
               PutState(db, ParseBody(q.body));
               AnswerWithState(db, r, "{\"ok\":true,\"state\":");
             }));
  routes.Add("POST", "/api/settings", Permission::kManageSettings,
             Locked([](TRadioDB &db, const HttpRequest &q, HttpResponse &r) {
               json::object body = ParseBody(q.body);
               db.SaveSettings(&body);
               AnswerWithState(db, r, "{\"ok\":true,\"success\":true,\"state\":");
             }));
  routes.Add("POST", "/api/preset", Permission::kManageSettings,
             Locked([](TRadioDB &db, const HttpRequest &q, HttpResponse &r) {
               json::object body = ParseBody(q.body);
               db.ApplyPreset(JsonString(body, "preset", "kenya_fm"));
               AnswerWithState(db, r, "{\"ok\":true,\"success\":true,\"state\":");
             }));
  routes.Add("GET", "/api/stations/search", Permission::kAny,
             [this](const HttpRequest &q, HttpResponse &r) { Search(q, r); });
}

}  // namespace zavora
