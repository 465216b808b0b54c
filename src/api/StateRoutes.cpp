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

void HandleStationSearch(TRadioDB &db, std::mutex &lock, const HttpRequest &request, HttpResponse &response) {
  std::string limit_text = QueryParam(request.query, "limit");
  std::string cc = QueryParam(request.query, "cc");
  std::string field = QueryParam(request.query, "field");
  std::string q = QueryParam(request.query, "q");
  // A 32-bit integer, as the user interface sends it; anything else: 36.
  auto parsed = ParseInt(limit_text);
  std::int64_t limit = parsed && *parsed >= INT32_MIN && *parsed <= INT32_MAX ? *parsed : kDefaultSearchLimit;
  std::shared_ptr<const StationIndex> index;
  {
    std::lock_guard<std::mutex> guard(lock);
    index = db.StationIndexSnapshot();
  }
  SendJson(response, 200, index->Search(q, field, cc, limit));
}

void HandleStateRoute(TRadioDB &db, std::string_view method, std::string_view path,
                      const HttpRequest &request, HttpResponse &response) {
  if (method == "GET" && path == "/api/state") {
    SendJson(response, 200, db.StateJSON());
  } else if (method == "POST" && path == "/api/state/put") {
    PutState(db, ParseBody(request.body));
    AnswerWithState(db, response, "{\"ok\":true,\"state\":");
  } else if (method == "POST" && path == "/api/settings") {
    json::object body = ParseBody(request.body);
    db.SaveSettings(&body);
    AnswerWithState(db, response, "{\"ok\":true,\"success\":true,\"state\":");
  } else if (method == "POST" && path == "/api/preset") {
    json::object body = ParseBody(request.body);
    db.ApplyPreset(JsonString(body, "preset", "kenya_fm"));
    AnswerWithState(db, response, "{\"ok\":true,\"success\":true,\"state\":");
  } else {
    SendJson(response, 404, kRouteNotFoundBody);
  }
}

}  // namespace zavora
