#include "api/StateRoutes.hpp"

#include "common/Text.hpp"
#include "common/Url.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zavora {

namespace {

constexpr std::int64_t kDefaultSearchLimit = 36;
// The largest section write: the page's own sections grow, custom stations
// with every imported list.
constexpr std::uint64_t kStateMaxBody = 64ull << 20;

// Sections whose writes need more, or other, than create-or-edit; the
// listener's two match its alarm and schedule routes.
constexpr std::array<std::pair<std::string_view, Permission>, 5> kSectionPermissions = {{
    {"settings", Permission::kManageSettings},
    {"presets", Permission::kManageSettings},
    {"stations", Permission::kManageSettings},
    {"alarms", Permission::kCreateOrEdit},
    {"recordingSchedule", Permission::kCreateOrEdit},
}};

// The settings each member of the team may change for themselves.
constexpr std::array<std::string_view, 11> kPersonalSettings = {
    "theme",      "eqPreset",        "eqBands", "bassBoost", "volume", "audioBufferMode",
    "autoReconnect", "defaultCountry", "preset",  "lastStationId", "recordSplitByTrack"};

// The names PutState writes, as they come (the store trims them).
std::vector<std::string_view> PutSections(const json::object &body) {
  std::vector<std::string_view> names;
  const json::object *patch = JsonObject(body, "patch");
  if (!patch && JsonMember(body, "section")) {
    const json::value *section = JsonMember(body, "section");
    if (section->is_string() && JsonMember(body, "data")) names.push_back(section->get_string());
    return names;
  }
  for (const auto &member : patch ? *patch : body) names.push_back(member.key());
  return names;
}

// A write's answer: `prefix` + the state document + "}"; with "Prefer:
// return=minimal" (RFC 7240) only the members before the state. The gzip
// form is joined from the store's compressed sections when the client
// accepts gzip (the server decides which form goes out).
void AnswerWithState(TRadioDB &db, const HttpRequest &request, HttpResponse &response, std::string_view prefix) {
  if (PrefersMinimalReturn(request.Header("Prefer"))) {
    std::string_view members = prefix.substr(0, prefix.rfind(",\"state\":"));
    SendJson(response, 200, std::string(members) + "}");
    response.SetHeader("Preference-Applied", "return=minimal");
    return;
  }
  std::string state = db.StateJSON();
  std::string body;
  body.reserve(prefix.size() + state.size() + 1);
  body.append(prefix).append(state).append("}");
  SendJson(response, 200, std::move(body));
  if (AcceptsGzip(request.Header("Accept-Encoding"))) response.gzip_body = db.StateGzip(prefix, "}");
}

// GET /api/state: the bare document with its validator; 304 without a body
// when the client holds it already (RFC 9110 section 13.1.2).
void AnswerState(TRadioDB &db, const HttpRequest &request, HttpResponse &response) {
  std::string etag = db.StateETag();
  if (IfNoneMatchMatches(request.Header("If-None-Match"), etag)) {
    SendJson(response, 304, {});
    response.content_type.clear();
  } else {
    SendJson(response, 200, db.StateJSON());
    if (AcceptsGzip(request.Header("Accept-Encoding"))) response.gzip_body = db.StateGzip({}, {});
  }
  response.SetHeader("ETag", etag);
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

Permission SectionPermission(std::string_view name) noexcept {
  name = TrimView(name);
  for (const auto &[section, permission] : kSectionPermissions)
    if (name == section) return permission;
  return Permission::kCreateOrEdit;
}

Permission SettingsPermission(const json::object &patch) {
  for (const auto &member : patch)
    if (std::find(kPersonalSettings.begin(), kPersonalSettings.end(), std::string_view(member.key())) ==
        kPersonalSettings.end())
      return Permission::kManageSettings;
  return Permission::kAny;
}

std::vector<Permission> PutPermissions(const json::object &body) {
  std::vector<Permission> permissions;
  for (std::string_view name : PutSections(body)) {
    const Permission permission = SectionPermission(name);
    if (permission != Permission::kCreateOrEdit &&
        std::find(permissions.begin(), permissions.end(), permission) == permissions.end())
      permissions.push_back(permission);
  }
  return permissions;
}

void StateRoutes::Search(const HttpRequest &request, HttpResponse &response) {
  std::string limit_text = QueryParam(request.query, "limit");
  std::string cc = QueryParam(request.query, "cc");
  std::string field = QueryParam(request.query, "field");
  std::string q = QueryParam(request.query, "q");
  // A 32-bit integer, as the user interface sends it; anything else: 36.
  auto parsed = ParseInt(limit_text);
  std::int64_t limit = parsed && *parsed >= INT32_MIN && *parsed <= INT32_MAX ? *parsed : kDefaultSearchLimit;
  TRadioDB::PendingIndex index;
  {
    std::lock_guard<std::mutex> guard(lock_);
    index = db_.PendingStationIndex();
  }
  // A catalogue still being indexed is waited for here, outside the lock.
  SendJson(response, 200, index.Get()->Search(q, field, cc, limit));
}

void StateRoutes::WithStore(const std::function<void(TRadioDB &)> &work) {
  std::lock_guard<std::mutex> guard(lock_);
  work(db_);
}

RouteHandler StateRoutes::Locked(void (*route)(TRadioDB &, const HttpRequest &, HttpResponse &)) {
  return [this, route](const HttpRequest &request, HttpResponse &response) {
    std::lock_guard<std::mutex> guard(lock_);
    route(db_, request, response);
  };
}

void StateRoutes::AddRoutes(RouteTable &routes) {
  routes.Add("GET", "/api/state", Permission::kOpen, Locked([](TRadioDB &db, const HttpRequest &q, HttpResponse &r) { AnswerState(db, q, r); }));
  routes.Add("POST", "/api/state/put", Permission::kCreateOrEdit, [this](const HttpRequest &q, HttpResponse &r) {
    const json::object body = ParseBody(q.body);
    // Every section or none: a write the gate refuses for one section
    // writes no other either.
    for (Permission permission : PutPermissions(body))
      if (RefuseFor(gate_, q, permission, r)) return;
    std::lock_guard<std::mutex> guard(lock_);
    PutState(db_, body);
    AnswerWithState(db_, q, r, "{\"ok\":true,\"state\":");
  });
  // Open to every member; what the body names decides the rest.
  routes.Add("POST", "/api/settings", Permission::kAny, [this](const HttpRequest &q, HttpResponse &r) {
    json::object body = ParseBody(q.body);
    if (SettingsPermission(body) != Permission::kAny && RefuseFor(gate_, q, Permission::kManageSettings, r)) return;
    std::lock_guard<std::mutex> guard(lock_);
    db_.SaveSettings(&body);
    AnswerWithState(db_, q, r, "{\"ok\":true,\"success\":true,\"state\":");
  });
  // A listening preset writes only personal settings (country, equaliser).
  routes.Add("POST", "/api/preset", Permission::kAny,
             Locked([](TRadioDB &db, const HttpRequest &q, HttpResponse &r) {
               json::object body = ParseBody(q.body);
               db.ApplyPreset(JsonString(body, "preset", "kenya_fm"));
               AnswerWithState(db, q, r, "{\"ok\":true,\"success\":true,\"state\":");
             }));
  routes.Add("GET", "/api/stations/search", Permission::kAny,
             [this](const HttpRequest &q, HttpResponse &r) { Search(q, r); });
  routes.SetMaxBody("POST", "/api/state/put", kStateMaxBody);
}

}  // namespace zavora
