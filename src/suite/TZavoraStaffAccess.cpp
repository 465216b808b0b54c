/*
 * Handles staff sign-in, role permission checks and the audit log over a JSON document that is
 * reloaded on every call. Login checks a PIN hash and issues a token held only in memory. Gate
 * works out which permission each API request needs from its path and method, and refuses it with
 * 401 or 403. Save rewrites users and roles once the caller is authorised, hashes new PINs and
 * insists on at least one active admin. Every read or write of the document or the token map
 * happens under the core's recursive lock, and Login, Logout, Save and Audit append to the audit
 * log before saving.
 */
#include "suite/TZavoraStaffAccess.hpp"

#include "common/Hash.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "suite/RecordFiles.hpp"
#include "suite/StaffAccessDocument.hpp"
#include "suite/SuiteConstants.hpp"

#include <array>
#include <mutex>

namespace zavora {

namespace {

// Ready-made JSON reply bodies, sent exactly as written by Gate and the routes, so each must stay
// valid JSON.
constexpr std::string_view kSignInRequired =
    "{\"ok\":false,\"rbacRequired\":true,\"error\":\"Please sign in with your staff account to perform this "
    "action.\"}";
constexpr std::string_view kRestricted =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"This action is restricted by your administrator.\"}";
constexpr std::string_view kExportDenied =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"Your account does not have permission to export or download "
    "data.\"}";
constexpr std::string_view kReadOnly =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"Your account has read-only access and cannot create or modify "
    "records.\"}";
constexpr std::string_view kUserNotFound = "{\"ok\":false,\"error\":\"User account not found.\"}";
constexpr std::string_view kSuspended =
    "{\"ok\":false,\"error\":\"This staff account is currently suspended. Contact your administrator.\"}";
constexpr std::string_view kWrongPin = "{\"ok\":false,\"error\":\"Incorrect PIN. Please try again.\"}";
constexpr std::string_view kSaveDenied =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"Administrator permission or Admin PIN is required to update "
    "users and roles.\"}";
constexpr std::string_view kNoAdministrator =
    "{\"ok\":false,\"error\":\"At least one active Owner / Administrator account must remain enabled.\"}";
constexpr std::string_view kAdministratorNeedsPin =
    "{\"ok\":false,\"error\":\"Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff "
    "Access.\"}";
constexpr std::string_view kOk = "{\"ok\":true}";

// The audit text Save uses when the request gives no auditNote or only a blank one.
constexpr std::string_view kDefaultAuditNote = "Updated staff users, roles & screen permissions";

// Paths the gate never looks at.
constexpr std::array<std::string_view, 10> kOpenPaths = {
    "/api/state",          "/api/zavora/info",         "/api/zavora/status",      "/api/zavora/sync/ping",
    "/api/zavora/error-report", "/api/zavora/rbac/config", "/api/zavora/rbac/login", "/api/zavora/rbac/logout",
    "/api/zavora/rbac/save", "/api/zavora/rbac/audit"};

// Paths that change settings, whatever the method.
constexpr std::array<std::string_view, 6> kSettingsPaths = {
    "/api/settings",          "/api/preset",
    "/api/zavora/integrations", "/api/zavora/backup/config",
    "/api/zavora/backup/restore", "/api/zavora/backup/run-now"};

constexpr std::array<std::string_view, 3> kExportPaths = {"/api/zavora/backup/download", "/api/export-reports",
                                                          "/api/zavora/sync/export"};

// Fragments that mark a POST or PUT as reading, not writing.
constexpr std::array<std::string_view, 8> kReadOnlyFragments = {
    "-view", "preview", "status", "scan", "check-update", "verify", "/api/zavora/open-url", "/api/zavora/notify"};

// Exact, case-sensitive comparison against each entry, with no prefix matching.
template <size_t N>
bool OneOf(std::string_view path, const std::array<std::string_view, N> &paths) {
  for (std::string_view candidate : paths)
    if (path == candidate) return true;
  return false;
}

std::string BodyText(SuiteRequest &request, std::string_view name) {
  return Trim(JsonString(request.Body(), name));
}

// The display name of a user, or `fallback` when it has none.
std::string NameOr(const json::object &user, std::string_view fallback) {
  std::string name = JsonString(user, "name");
  // The name is returned untrimmed when it has content, so any surrounding spaces carry into audit
  // entries.
  return Trim(name).empty() ? std::string(fallback) : name;
}

}  // namespace

TZavoraStaffAccess::TZavoraStaffAccess(SuiteCore &core) : core_(core) {}

void TZavoraStaffAccess::AddRoutes(SuiteRouteTable &routes) {
  routes.Add("GET", "/api/zavora/rbac/config", [this](SuiteRequest &q, SuiteReply &r) { Config(q, r); });
  routes.Add("POST", "/api/zavora/rbac/login", [this](SuiteRequest &q, SuiteReply &r) { Login(q, r); });
  routes.Add("POST", "/api/zavora/rbac/logout", [this](SuiteRequest &q, SuiteReply &r) { Logout(q, r); });
  routes.Add("POST", "/api/zavora/rbac/save", [this](SuiteRequest &q, SuiteReply &r) { Save(q, r); });
  routes.Add("POST", "/api/zavora/rbac/audit", [this](SuiteRequest &q, SuiteReply &r) { Audit(q, r); });
}

json::object TZavoraStaffAccess::LoadDocument() const {
  std::optional<json::value> document = ReadRecordFile(core_.RecordPath(suite::kStaffAccessFile));
  // A missing, unparsable or non-object file falls back to a fresh default document stamped with
  // the current time. Nothing is saved here, so the default is rebuilt on every call until some
  // save writes it.
  if (document && document->is_object()) return std::move(document->get_object());
  return DefaultStaffAccessDocument(LocalTimestampNow());
}

void TZavoraStaffAccess::SaveDocument(const json::object &document) const {
  core_.Save(suite::kStaffAccessFile, document);
}

const json::object *TZavoraStaffAccess::UserForToken(const json::object &document, std::string_view token) const {
  // Tokens are compared in upper case, the same form IssueToken stores, so case does not matter,
  // and a blank token never matches.
  std::string key = UpperAscii(Trim(token));
  if (key.empty()) return nullptr;
  auto entry = tokens_.find(key);
  if (entry == tokens_.end()) return nullptr;
  const json::object *user = FindUser(document, entry->second);
  // Token entries remain after a user is suspended or removed, and they are rejected here on every
  // lookup.
  if (!user || !UserActive(*user)) return nullptr;
  return user;
}

std::string TZavoraStaffAccess::IssueToken(const std::string &user_id) {
  std::string token(suite::kTokenPrefix);
  // Asks for half as many random bytes as hex digits, since each byte encodes to two digits, and
  // upper-cases them to match UserForToken's lookup key.
  token += UpperAscii(HexEncode(RandomBytes(suite::kTokenHexDigits / 2)));
  // Each sign-in adds a new token, and a user's earlier tokens stay valid until each is signed
  // out.
  tokens_[token] = user_id;
  return token;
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
  // When staff access is off and no valid token is given, the default admin account is reported as
  // the current user. When it is on, such a caller gets a null currentUser.
  if (!current && !StaffAccessEnabled(document)) current = FindUser(document, kDefaultAdminId);
  view["currentUser"] = current ? json::value(UserView(*current)) : json::value(nullptr);
  const json::array *audit = JsonArray(document, "auditLog");
  view["auditLog"] = audit ? *audit : json::array();
  // The token is echoed whenever one was given, even if it signed nobody in.
  if (!token.empty()) view["token"] = token;
  return view;
}

std::optional<TZavoraStaffAccess::GateAnswer> TZavoraStaffAccess::Gate(SuiteRequest &request) {
  const std::string &path = request.Path();
  // Non-API paths, the open paths and OPTIONS requests pass without the document being loaded.
  if (!StartsWith(path, "/api/") || OneOf(path, kOpenPaths)) return std::nullopt;
  const std::string method = UpperAscii(Trim(request.Method()));
  if (method == "OPTIONS") return std::nullopt;

  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  const json::object document = LoadDocument();
  // While staff access is disabled, every request passes.
  if (!StaffAccessEnabled(document)) return std::nullopt;

  std::string token = Trim(request.Query("_zvr_tok"));
  // The body is parsed for a token only when the raw body has non-space text.
  if (token.empty() && !Trim(request.RawBody()).empty()) token = BodyText(request, "_zvrToken");
  const json::object *user = UserForToken(document, token);
  if (!user) {
    // Unsigned requests are refused when they are not GETs, or when they read backups or the sync
    // export. Other GETs pass anonymously: for example, GET /api/zavora/sync/inbox passes, but
    // POST /api/zavora/sync/inbox/discard gets 401.
    if (method != "GET" || StartsWith(path, "/api/zavora/backup/") || path == "/api/zavora/sync/export")
      return GateAnswer{401, std::string(kSignInRequired)};
    return std::nullopt;
  }

  std::string_view needed;
  // DELETE is checked first, so a DELETE on a settings path needs canDelete rather than
  // canManageSettings.
  if (method == "DELETE") {
    needed = "canDelete";
  } else if (OneOf(path, kSettingsPaths) || (path == "/api/zavora/business-profile" && method != "GET")) {
    needed = "canManageSettings";
  } else if (OneOf(path, kExportPaths)) {
    if (HasPermission(document, *user, "canExport") || HasPermission(document, *user, "canManageSettings"))
      return std::nullopt;
    return GateAnswer{403, std::string(kExportDenied)};
  } else if (method == "POST" || method == "PUT") {
    // Fragments match anywhere in the path, so any POST or PUT whose path contains, for example,
    // "preview" or "scan" passes without any permission check.
    for (std::string_view fragment : kReadOnlyFragments)
      if (Contains(path, fragment)) return std::nullopt;
    if (HasPermission(document, *user, "canCreate") || HasPermission(document, *user, "canEdit"))
      return std::nullopt;
    return GateAnswer{403, std::string(kReadOnly)};
  } else {
    return std::nullopt;
  }
  // Only the DELETE and settings branches reach this line, since they are the only ones that set
  // needed.
  if (HasPermission(document, *user, needed)) return std::nullopt;
  return GateAnswer{403, std::string(kRestricted)};
}

void TZavoraStaffAccess::Config(SuiteRequest &request, SuiteReply &reply) {
  std::string token = Trim(request.Query("_zvr_tok"));
  // The token may come as _zvr_tok or as token, and the first non-blank one wins.
  if (token.empty()) token = Trim(request.Query("token"));
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  reply.Json(200, ToJson(ConfigView(LoadDocument(), token)));
}

void TZavoraStaffAccess::Login(SuiteRequest &request, SuiteReply &reply) {
  std::string name = BodyText(request, "userId");
  if (name.empty()) name = BodyText(request, "username");
  // The PIN is used exactly as sent, without trimming.
  const std::string pin = JsonString(request.Body(), "pin");

  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object document = LoadDocument();
  const json::object *found = FindUser(document, name);
  if (!found) return reply.Json(404, std::string(kUserNotFound));
  if (!UserActive(*found)) return reply.Json(403, std::string(kSuspended));
  // Copying the user keeps UserView and UserId independent of the AppendAudit calls that alter the
  // document.
  const json::object user = *found;  // the document changes below
  const std::string user_id = UserId(user);
  const std::string actor = NameOr(user, name);

  const std::string stored = JsonString(user, "pinHash");
  // Only users with a stored PIN hash are challenged. The hash is keyed by the app slug and user
  // id and compared in constant time.
  if (!stored.empty() && !ConstantTimeEquals(PinHash(core_.AppSlug(), user_id, pin), stored)) {
    AppendAudit(document, actor, "Failed PIN sign-in attempt blocked");
    // The failed attempt is saved to the audit log before the 401 is sent.
    SaveDocument(document);
    return reply.Json(401, std::string(kWrongPin));
  }

  const std::string token = IssueToken(user_id);
  std::string role = JsonString(user, "roleId");
  // A blank roleId shows as "staff" in the audit text only, and the stored user is left unchanged.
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
  // The token is removed even when it names no active user, so the token of a suspended user is
  // still cleared.
  tokens_.erase(UpperAscii(token));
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
  // This starts true when staff access is off, so anyone may save then. acting stays empty unless
  // a token or a PIN identifies someone.
  bool authorised = !enabled_now;
  if (const json::object *token_user = UserForToken(current, token)) {
    // With access off, any valid token names the actor. With access on, the token's user also
    // needs canManageUsers.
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
        // Only active users with canManageUsers and a non-blank PIN hash are tried, and the first
        // whose hash matches the admin PIN becomes the actor.
        if (!UserActive(user) || !HasPermission(current, user, "canManageUsers") || Trim(stored).empty()) continue;
        if (ConstantTimeEquals(PinHash(core_.AppSlug(), UserId(user), admin_pin), stored)) {
          acting = user;
          authorised = true;
          break;
        }
      }
    }
  }
  if (!authorised) return reply.Json(403, std::string(kSaveDenied));

  json::object next;
  const json::value *enabled = JsonMember(body, "enabled");
  // Each top-level setting takes the body's value only when it has the right JSON type, and
  // otherwise keeps the stored value. For example, "enabled": "yes" keeps the current flag.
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

  // A body without a users array keeps the stored users, and they still go through the loop below,
  // so the admin checks apply to them too.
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
        // A generated id joins one monotonic tick with the array index, for example usr-5000-2, so
        // users added in the same save stay distinct.
        id = "usr-" + std::to_string(tick) + "-" + std::to_string(i);
        user["id"] = id;
      }
      const std::string pin = Trim(JsonString(user, "pin"));
      // The plain PIN and the hasPin flag are removed before the user is stored.
      user.stable_erase("pin");
      user.stable_erase("hasPin");
      const json::object *existing = FindUser(current, id);
      const std::string stored = existing ? JsonString(*existing, "pinHash") : std::string();
      // A new PIN replaces the hash. Without one, a hash sent by the client is kept, and failing
      // that, the hash stored under the same id is carried over.
      if (!pin.empty()) user["pinHash"] = PinHash(core_.AppSlug(), id, pin);
      else if (JsonString(user, "pinHash").empty()) user["pinHash"] = stored;
      // Only an active user whose roleId is "admin" in any letter case counts toward the admin
      // rule, and only such a user's PIN hash satisfies the enable check.
      if (UserActive(user) && EqualsIgnoreCase(JsonString(user, "roleId"), "admin")) {
        has_admin = true;
        if (!Trim(JsonString(user, "pinHash")).empty()) admin_has_pin = true;
      }
      users.push_back(std::move(user));
    }
  }
  // Both checks run before anything is saved, so a refused request leaves the document and the
  // audit log as they were.
  if (!has_admin) return reply.Json(422, std::string(kNoAdministrator));
  if (next["enabled"].as_bool() && !admin_has_pin) return reply.Json(422, std::string(kAdministratorNeedsPin));
  next["users"] = std::move(users);
  const json::array *audit = JsonArray(current, "auditLog");
  // The audit log always comes from the stored document, never from the request body.
  next["auditLog"] = audit ? *audit : json::array();

  std::string note = BodyText(request, "auditNote");
  if (note.empty()) note = kDefaultAuditNote;
  // A save allowed only because staff access was off, with no valid token, is logged under
  // "Admin".
  AppendAudit(next, acting ? NameOr(*acting, "Admin") : "Admin", note);
  SaveDocument(next);

  std::string answer_token = token;
  // A caller with no token receives a fresh one, issued for the actor or, failing that, for the
  // default admin account.
  if (token.empty()) {
    if (acting) answer_token = IssueToken(UserId(*acting));
    else if (const json::object *owner = FindUser(next, kDefaultAdminId)) answer_token = IssueToken(UserId(*owner));
  }
  reply.Json(200, ToJson(ConfigView(next, answer_token)));
}

void TZavoraStaffAccess::Audit(SuiteRequest &request, SuiteReply &reply) {
  const std::string event = BodyText(request, "event");
  // A blank event gets a success reply without the document being loaded or changed.
  if (event.empty()) return reply.Json(200, std::string(kOk));
  const std::string token = BodyText(request, "token");
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object document = LoadDocument();
  std::string actor = BodyText(request, "actor");
  if (actor.empty()) {
    if (const json::object *user = UserForToken(document, token)) actor = NameOr(*user, "Staff");
  }
  // The actor is the body's actor text if given, otherwise the token user's name, and otherwise
  // "System".
  if (actor.empty()) actor = "System";
  AppendAudit(document, actor, event);
  SaveDocument(document);
  reply.Json(200, std::string(kOk));
}

}  // namespace zavora
