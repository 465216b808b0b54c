#include "access/TZavoraStaffAccess.hpp"

#include "common/Hex.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "outside/Crypto.hpp"
#include "suite/RecordFiles.hpp"
#include "access/AccessRules.hpp"
#include "access/StaffAccessDocument.hpp"
#include "suite/SuiteConstants.hpp"

#include <array>
#include <mutex>

namespace zavora {

namespace {

constexpr std::string_view kSignInRequired = "Please sign in with your staff account to perform this action.";
constexpr std::string_view kRestricted = "This action is restricted by your administrator.";
constexpr std::string_view kExportDenied = "Your account does not have permission to export or download data.";
constexpr std::string_view kReadOnly = "Your account has read-only access and cannot create or modify records.";
constexpr std::string_view kUserNotFound = "User account not found.";
constexpr std::string_view kSuspended = "This staff account is currently suspended. Contact your administrator.";
constexpr std::string_view kWrongPin = "Incorrect PIN. Please try again.";
constexpr std::string_view kSaveDenied = "Administrator permission or Admin PIN is required to update users and roles.";
constexpr std::string_view kNoAdministrator = "At least one active Owner / Administrator account must remain enabled.";
constexpr std::string_view kAdministratorNeedsPin =
    "Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access.";
constexpr std::string_view kOk = "{\"ok\":true}";

constexpr std::string_view kDefaultAuditNote = "Updated staff users, roles & screen permissions";

std::string BodyText(SuiteRequest &request, std::string_view name) {
  return Trim(JsonString(request.Body(), name));
}

// The display name of a user, or `fallback` when it has none.
std::string NameOr(const json::object &user, std::string_view fallback) {
  std::string name = JsonString(user, "name");
  return Trim(name).empty() ? std::string(fallback) : name;
}

}  // namespace

std::shared_ptr<const json::object> StaffAccessDocumentCache::Load() {
  std::optional<FileIdentity> identity = IdentifyFile(file_);
  std::lock_guard<std::mutex> guard(mutex_);
  if (loaded_ && identity == identity_) return document_;
  std::optional<json::value> document = identity ? ReadRecordFile(file_) : std::nullopt;
  if (document && document->is_object())
    document_ = std::make_shared<const json::object>(std::move(document->get_object()));
  else
    document_ = std::make_shared<const json::object>(DefaultStaffAccessDocument(LocalTimestampNow()));
  identity_ = identity;
  loaded_ = true;
  return document_;
}

TZavoraStaffAccess::TZavoraStaffAccess(SuiteCore &core)
    : core_(core), documents_(core.RecordPath(suite::kStaffAccessFile)) {}

void TZavoraStaffAccess::AddRoutes(RouteTable &routes) {
  AddSuiteRoute(routes, "GET", "/api/zavora/rbac/config", Permission::kOpen,
                [this](SuiteRequest &q, SuiteReply &r) { Config(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/rbac/login", Permission::kOpen,
                [this](SuiteRequest &q, SuiteReply &r) { Login(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/rbac/logout", Permission::kOpen,
                [this](SuiteRequest &q, SuiteReply &r) { Logout(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/rbac/save", Permission::kOpen,
                [this](SuiteRequest &q, SuiteReply &r) { Save(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/rbac/audit", Permission::kOpen,
                [this](SuiteRequest &q, SuiteReply &r) { Audit(q, r); });
}

json::object TZavoraStaffAccess::LoadDocument() { return *documents_.Load(); }

void TZavoraStaffAccess::SaveDocument(const json::object &document) const {
  core_.Save(suite::kStaffAccessFile, document);
}

const json::object *TZavoraStaffAccess::UserForToken(const json::object &document, std::string_view token) const {
  std::string key = UpperAscii(Trim(token));
  if (key.empty()) return nullptr;
  std::string user_id;
  {
    std::lock_guard<std::mutex> guard(tokens_mutex_);
    auto entry = tokens_.find(key);
    if (entry == tokens_.end()) return nullptr;
    user_id = entry->second;
  }
  const json::object *user = FindUser(document, user_id);
  if (!user || !UserActive(*user)) return nullptr;
  return user;
}

std::string TZavoraStaffAccess::IssueToken(const std::string &user_id) {
  std::string token(suite::kTokenPrefix);
  token += UpperAscii(HexEncode(RandomBytes(suite::kTokenHexDigits / 2)));
  std::lock_guard<std::mutex> guard(tokens_mutex_);
  tokens_[token] = user_id;
  return token;
}

void TZavoraStaffAccess::ForgetToken(std::string_view token) {
  std::lock_guard<std::mutex> guard(tokens_mutex_);
  tokens_.erase(UpperAscii(token));
}

json::object TZavoraStaffAccess::ConfigView(const json::object &document, std::string_view token) const {
  json::object view;
  view["ok"] = true;
  view["enabled"] = StaffAccessEnabled(document);
  view["requireLoginOnStart"] = JsonBool(document, "requireLoginOnStart", false);
  view["autoLockMinutes"] = JsonInt(document, "autoLockMinutes", 0);
  const json::array *roles = JsonArray(document, "roles");
  view["roles"] = roles ? *roles : json::array();
  json::array users;
  if (const json::array *stored = JsonArray(document, "users")) {
    for (const json::value &entry : *stored)
      if (entry.is_object()) users.push_back(UserView(entry.get_object()));
  }
  view["users"] = std::move(users);
  const json::object *current = UserForToken(document, token);
  if (!current && !StaffAccessEnabled(document)) current = FindUser(document, kDefaultAdminId);
  view["currentUser"] = current ? json::value(UserView(*current)) : json::value(nullptr);
  const json::array *audit = JsonArray(document, "auditLog");
  view["auditLog"] = audit ? *audit : json::array();
  if (!token.empty()) view["token"] = token;
  return view;
}

bool TZavoraStaffAccess::Refuse(const HttpRequest &request, const std::string &method, const Route *route,
                                HttpResponse &response) {
  const Permission permission = route ? route->permission : RulePermission(method, request.path);
  if (permission == Permission::kOpen) return false;
  const std::shared_ptr<const json::object> document = documents_.Load();
  if (!StaffAccessEnabled(*document)) return false;

  SuiteRequest suite_request(method, request.path, request.query, request.body);
  std::string token = Trim(suite_request.Query("_zvr_tok"));
  if (token.empty() && !Trim(request.body).empty()) token = BodyText(suite_request, "_zvrToken");
  const json::object *user = UserForToken(*document, token);

  switch (DecideAccess(*document, user, method, request.path, permission)) {
    case GateDecision::kPass: return false;
    case GateDecision::kSignInRequired: SendError(response, 401, kSignInRequired, {{"rbacRequired", true}}); break;
    case GateDecision::kRestricted: SendError(response, 403, kRestricted, {{"rbacDenied", true}}); break;
    case GateDecision::kExportDenied: SendError(response, 403, kExportDenied, {{"rbacDenied", true}}); break;
    case GateDecision::kReadOnly: SendError(response, 403, kReadOnly, {{"rbacDenied", true}}); break;
  }
  return true;
}

void TZavoraStaffAccess::Config(SuiteRequest &request, SuiteReply &reply) {
  std::string token = Trim(request.Query("_zvr_tok"));
  if (token.empty()) token = Trim(request.Query("token"));
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  reply.Json(200, ToJson(ConfigView(LoadDocument(), token)));
}

void TZavoraStaffAccess::Login(SuiteRequest &request, SuiteReply &reply) {
  std::string name = BodyText(request, "userId");
  if (name.empty()) name = BodyText(request, "username");
  const std::string pin = JsonString(request.Body(), "pin");

  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object document = LoadDocument();
  const json::object *found = FindUser(document, name);
  if (!found) return reply.Error(404, kUserNotFound);
  if (!UserActive(*found)) return reply.Error(403, kSuspended);
  const json::object user = *found;  // the document changes below
  const std::string user_id = UserId(user);
  const std::string actor = NameOr(user, name);

  const std::string stored = JsonString(user, "pinHash");
  if (!stored.empty() && !ConstantTimeEquals(PinHash(core_.AppSlug(), user_id, pin), stored)) {
    AppendAudit(document, actor, "Failed PIN sign-in attempt blocked");
    SaveDocument(document);
    return reply.Error(401, kWrongPin);
  }

  const std::string token = IssueToken(user_id);
  std::string role = JsonString(user, "roleId");
  if (Trim(role).empty()) role = "staff";
  AppendAudit(document, actor, "Signed in (" + role + ")");
  SaveDocument(document);

  json::object answer;
  answer["ok"] = true;
  answer["token"] = token;
  answer["user"] = UserView(user);
  answer["config"] = ConfigView(document, token);
  reply.Json(200, ToJson(answer));
}

void TZavoraStaffAccess::Logout(SuiteRequest &request, SuiteReply &reply) {
  const std::string token = BodyText(request, "token");
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object document = LoadDocument();
  if (const json::object *user = UserForToken(document, token)) {
    const std::string actor = NameOr(*user, "Staff");
    AppendAudit(document, actor, "Signed out / locked workstation");
    SaveDocument(document);
  }
  ForgetToken(token);
  reply.Json(200, std::string(kOk));
}

void TZavoraStaffAccess::Save(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  const std::string token = BodyText(request, "token");
  const std::string admin_pin = BodyText(request, "adminPin");

  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  const json::object current = LoadDocument();
  const bool enabled_now = StaffAccessEnabled(current);

  // Authorisation: anyone while staff access is off; else a signed-in user
  // who may manage users, or the PIN of an active user who may.
  std::optional<json::object> acting;
  bool authorised = !enabled_now;
  if (const json::object *token_user = UserForToken(current, token)) {
    if (!enabled_now || HasPermission(current, *token_user, "canManageUsers")) {
      acting = *token_user;
      authorised = true;
    }
  }
  if (!authorised && !admin_pin.empty()) {
    if (const json::array *users = JsonArray(current, "users")) {
      for (const json::value &entry : *users) {
        if (!entry.is_object()) continue;
        const json::object &user = entry.get_object();
        const std::string stored = JsonString(user, "pinHash");
        if (!UserActive(user) || !HasPermission(current, user, "canManageUsers") || Trim(stored).empty()) continue;
        if (ConstantTimeEquals(PinHash(core_.AppSlug(), UserId(user), admin_pin), stored)) {
          acting = user;
          authorised = true;
          break;
        }
      }
    }
  }
  if (!authorised) return reply.Error(403, kSaveDenied, {{"rbacDenied", true}});

  json::object next;
  const json::value *enabled = JsonMember(body, "enabled");
  next["enabled"] = enabled && enabled->is_bool() ? enabled->get_bool() : enabled_now;
  const json::value *require_login = JsonMember(body, "requireLoginOnStart");
  next["requireLoginOnStart"] = require_login && require_login->is_bool()
                                    ? require_login->get_bool()
                                    : JsonBool(current, "requireLoginOnStart", false);
  const json::value *auto_lock = JsonMember(body, "autoLockMinutes");
  next["autoLockMinutes"] = auto_lock && auto_lock->is_number() ? JsonInt(body, "autoLockMinutes")
                                                                : JsonInt(current, "autoLockMinutes", 0);
  const json::array *roles = JsonArray(body, "roles");
  if (!roles) roles = JsonArray(current, "roles");
  next["roles"] = roles ? *roles : json::array();

  const json::array *source = JsonArray(body, "users");
  if (!source) source = JsonArray(current, "users");
  json::array users;
  bool has_admin = false;
  bool admin_has_pin = false;
  const std::uint64_t tick = MonotonicMs();
  if (source) {
    for (size_t i = 0; i < source->size(); ++i) {
      if (!(*source)[i].is_object()) continue;
      json::object user = (*source)[i].get_object();
      std::string id = JsonString(user, "id");
      if (Trim(id).empty()) {
        id = "usr-" + std::to_string(tick) + "-" + std::to_string(i);
        user["id"] = id;
      }
      const std::string pin = Trim(JsonString(user, "pin"));
      user.stable_erase("pin");
      user.stable_erase("hasPin");
      const json::object *existing = FindUser(current, id);
      const std::string stored = existing ? JsonString(*existing, "pinHash") : std::string();
      if (!pin.empty()) user["pinHash"] = PinHash(core_.AppSlug(), id, pin);
      else if (JsonString(user, "pinHash").empty()) user["pinHash"] = stored;
      if (UserActive(user) && EqualsIgnoreCase(JsonString(user, "roleId"), "admin")) {
        has_admin = true;
        if (!Trim(JsonString(user, "pinHash")).empty()) admin_has_pin = true;
      }
      users.push_back(std::move(user));
    }
  }
  if (!has_admin) return reply.Error(422, kNoAdministrator);
  if (next["enabled"].as_bool() && !admin_has_pin) return reply.Error(422, kAdministratorNeedsPin);
  next["users"] = std::move(users);
  const json::array *audit = JsonArray(current, "auditLog");
  next["auditLog"] = audit ? *audit : json::array();

  std::string note = BodyText(request, "auditNote");
  if (note.empty()) note = kDefaultAuditNote;
  AppendAudit(next, acting ? NameOr(*acting, "Admin") : "Admin", note);
  SaveDocument(next);

  std::string answer_token = token;
  if (token.empty()) {
    if (acting) answer_token = IssueToken(UserId(*acting));
    else if (const json::object *owner = FindUser(next, kDefaultAdminId)) answer_token = IssueToken(UserId(*owner));
  }
  reply.Json(200, ToJson(ConfigView(next, answer_token)));
}

void TZavoraStaffAccess::Audit(SuiteRequest &request, SuiteReply &reply) {
  const std::string event = BodyText(request, "event");
  if (event.empty()) return reply.Json(200, std::string(kOk));
  const std::string token = BodyText(request, "token");
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object document = LoadDocument();
  std::string actor = BodyText(request, "actor");
  if (actor.empty()) {
    if (const json::object *user = UserForToken(document, token)) actor = NameOr(*user, "Staff");
  }
  if (actor.empty()) actor = "System";
  AppendAudit(document, actor, event);
  SaveDocument(document);
  reply.Json(200, std::string(kOk));
}

}  // namespace zavora
