/*
 * Serves the staff access routes (config, sign-in, sign-out, save and audit) and gates every other
 * route by the staff access document. The document comes through StaffAccessDocumentCache. Each
 * handler works on a copy under the core's recursive lock and writes the whole document back with
 * SaveDocument. Sign-in tokens live only in memory, mapping an upper-cased token to a user id
 * behind their own mutex. Wrong PINs are counted in PinAttemptLimits per user and per client
 * address; lockouts go into the audit log and, once the core lock is released, to the owner as
 * notices.
 */
#include "access/TZavoraStaffAccess.hpp"

#include "common/Hex.hpp"
#include "common/JsonScan.hpp"
#include "common/Log.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "common/Url.hpp"
#include "outside/Crypto.hpp"
#include "suite/RecordFiles.hpp"
#include "access/AccessRules.hpp"
#include "access/StaffAccessDocument.hpp"
#include "access/StaffAccessSave.hpp"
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
constexpr std::string_view kSwitchOnHereOnly =
    "Staff Access can only be turned on at the computer that runs Zavora Radio, not over the network.";
constexpr std::string_view kOk = "{\"ok\":true}";

constexpr std::string_view kDefaultAuditNote = "Updated staff users, roles & screen permissions";
// The actor of an audit entry sent without a token that signs anybody in.
constexpr std::string_view kNotSignedIn = "Not signed in";

// The owner's notice of a lockout.
constexpr std::string_view kLockoutTitle = "Staff sign-in locked";
constexpr std::string_view kNoticeEnd = " after repeated incorrect PINs.";
constexpr std::string_view kLockoutKind = "security";
// The client named in a lockout of requests made inside the engine.
constexpr std::string_view kInProcessClient = "this computer";

// Reads a string member of the JSON body, trimmed.
std::string BodyText(SuiteRequest &request, std::string_view name) {
  return Trim(JsonString(request.Body(), name));
}

// The display name of a user, or `fallback` when it has none.
std::string NameOr(const json::object &user, std::string_view fallback) {
  std::string name = JsonString(user, "name");
  return Trim(name).empty() ? std::string(fallback) : name;
}

}  // namespace

// The file's identity is taken before the cache mutex, and the cached document is reused while the
// identity stays the same. A missing file, or one that does not hold a JSON object, yields the
// default document, and that default is cached too.
std::shared_ptr<const json::object> StaffAccessDocumentCache::Load() {
  std::optional<FileIdentity> identity = IdentifyFile(file_);
  std::lock_guard<std::mutex> guard(mutex_);
  // Two empty identities compare equal, so while the file is missing the default is built once,
  // with the timestamp of that first load.
  if (loaded_ && identity == identity_) return document_;
  std::optional<json::value> document = identity ? ReadRecordFile(file_) : std::nullopt;
  if (document && document->is_object()) {
    // Built-in role texts are updated only in the cached copy; nothing is written back here.
    UpdateBuiltInRoleTexts(document->get_object());
    // A shared pointer to const lets a caller keep an older document while a newer load replaces
    // the cache.
    document_ = std::make_shared<const json::object>(std::move(document->get_object()));
  }
  else
    document_ = std::make_shared<const json::object>(DefaultStaffAccessDocument(LocalTimestampNow()));
  identity_ = identity;
  loaded_ = true;
  return document_;
}

TZavoraStaffAccess::TZavoraStaffAccess(SuiteCore &core, TZavoraNotifications &notifications,
                                       PinAttemptLimits::Clock clock)
    : core_(core), notifications_(notifications), documents_(core.RecordPath(suite::kStaffAccessFile)),
      limits_(std::move(clock)) {}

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

// Returns a copy, so a handler can change it without touching the cached document.
json::object TZavoraStaffAccess::LoadDocument() { return *documents_.Load(); }

void TZavoraStaffAccess::SaveDocument(const json::object &document) const {
  core_.Save(suite::kStaffAccessFile, document);
}

const json::object *TZavoraStaffAccess::UserForToken(const json::object &document, std::string_view token) const {
  // Tokens are stored upper-cased by IssueToken, so a token sent in lower case still matches.
  std::string key = UpperAscii(Trim(token));
  if (key.empty()) return nullptr;
  std::string user_id;
  {
    std::lock_guard<std::mutex> guard(tokens_mutex_);
    auto entry = tokens_.find(key);
    if (entry == tokens_.end()) return nullptr;
    user_id = entry->second;
  }
  // The id is copied out first, so the document lookup runs without the token mutex. A token whose
  // user was removed or suspended signs nobody in, but it stays in the map.
  const json::object *user = FindUser(document, user_id);
  if (!user || !UserActive(*user)) return nullptr;
  return user;
}

std::string TZavoraStaffAccess::IssueToken(const std::string &user_id) {
  std::string token(suite::kTokenPrefix);
  // kTokenHexDigits / 2 random bytes encode to kTokenHexDigits hex digits after the prefix.
  token += UpperAscii(HexEncode(RandomBytes(suite::kTokenHexDigits / 2)));
  std::lock_guard<std::mutex> guard(tokens_mutex_);
  tokens_[token] = user_id;
  return token;
}

void TZavoraStaffAccess::ForgetToken(std::string_view token) {
  std::lock_guard<std::mutex> guard(tokens_mutex_);
  tokens_.erase(UpperAscii(token));
}

json::object TZavoraStaffAccess::ConfigView(const json::object &document, std::string_view token,
                                            bool authorised) const {
  json::object view;
  view["ok"] = true;
  const bool enabled = StaffAccessEnabled(document);
  view["enabled"] = enabled;
  view["requireLoginOnStart"] = JsonBool(document, "requireLoginOnStart", false);
  view["autoLockMinutes"] = JsonInt(document, "autoLockMinutes", 0);
  const json::array *roles = JsonArray(document, "roles");
  view["roles"] = roles ? *roles : json::array();
  const json::object *current = UserForToken(document, token);
  // With staff access off, a caller without a valid token is shown as the default owner account,
  // if the document has one.
  if (!current && !enabled) current = FindUser(document, kDefaultAdminId);
  // With staff access on, the staff list and the audit log are for members
  // only: nobody signed in sees neither (the sign-in screen asks for a name).
  const bool records = authorised || current;
  json::array users;
  if (const json::array *stored = JsonArray(document, "users"); stored && records) {
    for (const json::value &entry : *stored)
      if (entry.is_object()) users.push_back(UserView(entry.get_object()));
  }
  view["users"] = std::move(users);
  view["currentUser"] = current ? json::value(UserView(*current)) : json::value(nullptr);
  const json::array *audit = JsonArray(document, "auditLog");
  view["auditLog"] = audit && records ? *audit : json::array();
  // The token is echoed back only when one was given or issued.
  if (!token.empty()) view["token"] = token;
  return view;
}

// True only when the query carries a non-blank _zvr_tok, the place RequestToken looks first, so
// the decision does not need the body.
bool TZavoraStaffAccess::DecidesWithoutBody(const HttpRequest &head) const {
  return !Trim(QueryParam(head.query, "_zvr_tok")).empty();
}

bool TZavoraStaffAccess::Refuse(const HttpRequest &request, const std::string &method, const Route *route,
                                HttpResponse &response) {
  // A matched route carries its own permission; any other path gets one from the rules by method
  // and path.
  const Permission permission = route ? route->permission : RulePermission(method, request.path);
  if (permission == Permission::kOpen) return false;
  const std::shared_ptr<const json::object> document = documents_.Load();
  // With staff access off, every route passes.
  if (!StaffAccessEnabled(*document)) return false;

  std::string token = RequestToken(request.query, request.body);
  // A spooled body is searched for _zvrToken only when neither the query nor the in-memory body
  // gave a token.
  if (token.empty() && request.spooled_body) token = Trim(SpooledJsonString(*request.spooled_body, "_zvrToken"));
  const json::object *user = UserForToken(*document, token);

  // Each refusal carries a flag for the client: rbacRequired with 401, rbacDenied with 403.
  switch (DecideAccess(*document, user, method, request.path, permission)) {
    case GateDecision::kPass: return false;
    case GateDecision::kSignInRequired: SendError(response, 401, kSignInRequired, {{"rbacRequired", true}}); break;
    case GateDecision::kRestricted: SendError(response, 403, kRestricted, {{"rbacDenied", true}}); break;
    case GateDecision::kExportDenied: SendError(response, 403, kExportDenied, {{"rbacDenied", true}}); break;
    case GateDecision::kReadOnly: SendError(response, 403, kReadOnly, {{"rbacDenied", true}}); break;
  }
  return true;
}

bool TZavoraStaffAccess::Allows(std::string_view query, std::string_view body, Permission permission) {
  if (permission == Permission::kOpen) return true;
  const std::shared_ptr<const json::object> document = documents_.Load();
  if (!StaffAccessEnabled(*document)) return true;
  // With staff access on, no token or an unknown one means no user, so every permission other than
  // open is refused.
  const json::object *user = UserForToken(*document, RequestToken(query, body));
  // With a member signed in, the decision no longer looks at method or path.
  return user && DecideAccess(*document, user, "GET", "", permission) == GateDecision::kPass;
}

std::string TZavoraStaffAccess::RequestToken(std::string_view query, std::string_view body) {
  std::string token = Trim(QueryParam(query, "_zvr_tok"));
  // The body is parsed only when it is not blank, and only its _zvrToken member is read.
  if (token.empty() && !TrimView(body).empty()) token = Trim(JsonString(ParseObjectOrEmpty(body), "_zvrToken"));
  return token;
}

void TZavoraStaffAccess::Config(SuiteRequest &request, SuiteReply &reply) {
  std::string token = Trim(request.Query("_zvr_tok"));
  // The config route also accepts the token under the plain name "token".
  if (token.empty()) token = Trim(request.Query("token"));
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  reply.Json(200, ToJson(ConfigView(LoadDocument(), token)));
}

void TZavoraStaffAccess::Login(SuiteRequest &request, SuiteReply &reply) {
  // Notices are gathered under the core lock and sent only after it is released.
  Notices notices;
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    SignIn(request, reply, notices);
  }
  TellOwner(notices);
}

void TZavoraStaffAccess::SignIn(SuiteRequest &request, SuiteReply &reply, Notices &notices) {
  std::string name = BodyText(request, "userId");
  if (name.empty()) name = BodyText(request, "username");
  // The PIN is not trimmed here; PinHash trims it.
  const std::string pin = JsonString(request.Body(), "pin");

  json::object document = LoadDocument();
  const json::object *found = FindUser(document, name);
  // An unknown name gets 404 and a suspended account 403, both before any PIN check, so neither
  // counts as a failed attempt.
  if (!found) return reply.Error(404, kUserNotFound);
  if (!UserActive(*found)) return reply.Error(403, kSuspended);
  const json::object user = *found;  // the document changes below
  const std::string user_id = UserId(user);
  // The audit actor is the user's display name, else the name as typed.
  const std::string actor = NameOr(user, name);

  const std::string stored = JsonString(user, "pinHash");
  // A user without a stored PIN hash signs in with any PIN, and no attempt limit applies.
  if (!stored.empty()) {
    // The lockout is checked before the PIN is hashed, so a locked-out user or address gets 429
    // even with the right PIN.
    if (RefuseWhileLockedOut(request.RemoteAddress(), {user_id}, reply)) return;
    if (!ConstantTimeEquals(PinHash(core_.AppSlug(), user_id, pin), stored)) {
      AppendFailedSignIn(document, actor);
      // The failed entry and any lockout entries are saved together before the 401 answer.
      CountFailedPin(document, request.RemoteAddress(), {{user_id, actor}}, notices);
      SaveDocument(document);
      return reply.Error(401, kWrongPin);
    }
    // Only the user's count is reported as a success; the address count is not touched here.
    limits_.UserSucceeded(user_id);
  }

  const std::string token = IssueToken(user_id);
  std::string role = JsonString(user, "roleId");
  // Example: a user with no roleId is logged as "Signed in (staff)".
  if (Trim(role).empty()) role = "staff";
  AppendAudit(document, actor, "Signed in (" + role + ")");
  SaveDocument(document);

  json::object answer;
  answer["ok"] = true;
  answer["token"] = token;
  answer["user"] = UserView(user);
  // The config in the answer is built from the document that already holds the sign-in entry.
  answer["config"] = ConfigView(document, token);
  reply.Json(200, ToJson(answer));
}

bool TZavoraStaffAccess::RefuseWhileLockedOut(const std::string &address, const std::vector<std::string> &user_ids,
                                              SuiteReply &reply) const {
  // Asks the limits for the delay over the address together with every given user id. Zero or less
  // means no lockout.
  const std::int64_t wait = limits_.RetryAfter(address, user_ids);
  if (wait <= 0) return false;
  const std::string seconds = std::to_string(wait);
  reply.Error(429, "Too many incorrect PINs. Try again in " + seconds + " seconds.");
  reply.headers.emplace_back("Retry-After", seconds);  // RFC 9110, section 10.2.3: delay-seconds
  return true;
}

bool TZavoraStaffAccess::CountFailedPin(json::object &document, const std::string &address,
                                        const std::vector<PinOwner> &owners, Notices &notices) {
  bool locked = false;
  for (const PinOwner &owner : owners) {
    // Each owner's failure is counted separately; zero seconds means this failure did not lock
    // that owner.
    const PinAttemptLimits::Lockout lockout = limits_.UserFailed(owner.id);
    if (lockout.seconds == 0) continue;
    locked = true;
    const std::string duration = std::to_string(lockout.seconds) + " seconds";
    AppendLockout(document, owner.actor, "Sign-in locked for " + duration + std::string(kLockoutEventEnd));
    // Only the first lockout of a run notifies the owner; later ones renew the same audit entry.
    if (lockout.first)
      notices.push_back("Sign-in of " + owner.actor + " is locked for " + duration + std::string(kNoticeEnd));
  }
  // The address is counted once per wrong PIN, however many owners that PIN was tried against.
  const PinAttemptLimits::Lockout lockout = limits_.AddressFailed(address);
  if (lockout.seconds == 0) return locked;
  const std::string duration = std::to_string(lockout.seconds) + " seconds";
  // An empty address, a request made inside the engine, is named "this computer".
  const std::string client = address.empty() ? std::string(kInProcessClient) : address;
  AppendLockout(document, client, "Sign-in from this address locked for " + duration + std::string(kLockoutEventEnd));
  if (lockout.first)
    notices.push_back("Sign-in from " + client + " is locked for " + duration + std::string(kNoticeEnd));
  // True when the address or any owner was locked; the caller saves the document only then.
  return true;
}

void TZavoraStaffAccess::TellOwner(const Notices &notices) noexcept {
  for (const std::string &notice : notices) {
    try {
      notifications_.Notify(kLockoutTitle, notice, false, kLockoutKind);
    } catch (...) {
      // The lockout stands and is in the audit log; a notice that cannot be
      // written does not change the answer.
      LogCurrentException(LogLevel::kWarning, "access", "Writing the owner's notice of a sign-in lockout");
    }
  }
}

void TZavoraStaffAccess::Logout(SuiteRequest &request, SuiteReply &reply) {
  // Sign-out reads its token from the body only, not from the query.
  const std::string token = BodyText(request, "token");
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object document = LoadDocument();
  // The sign-out entry is written only for a token that still signs an active user in, but the
  // token is forgotten in every case.
  if (const json::object *user = UserForToken(document, token)) {
    const std::string actor = NameOr(*user, "Staff");
    AppendAudit(document, actor, "Signed out / locked workstation");
    SaveDocument(document);
  }
  ForgetToken(token);
  reply.Json(200, std::string(kOk));
}

void TZavoraStaffAccess::Save(SuiteRequest &request, SuiteReply &reply) {
  Notices notices;
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    SaveUsersAndRoles(request, reply, notices);
  }
  TellOwner(notices);
}

void TZavoraStaffAccess::SaveUsersAndRoles(SuiteRequest &request, SuiteReply &reply, Notices &notices) {
  const json::object &body = request.Body();
  const std::string token = BodyText(request, "token");
  // The current document stays unchanged; each step builds on copies of it.
  const json::object current = LoadDocument();
  // On refusal AuthoriseSave has already written the reply.
  std::optional<SaveCaller> caller = AuthoriseSave(request, current, token, reply, notices);
  if (!caller) return;

  const json::array *sent = JsonArray(body, "users");
  // A body without users keeps the current ones, passed once more through NormaliseUsers.
  if (!sent) sent = JsonArray(current, "users");
  // MonotonicMs serves as the tick for the ids of new users.
  json::object next = SavedDocument(body, current, NormaliseUsers(sent, current, core_.AppSlug(), MonotonicMs()));
  // Switched on from elsewhere, staff access would lock the owner out of
  // their own computer with somebody else's PIN.
  if (!StaffAccessEnabled(current) && next["enabled"].as_bool() && !IsLoopbackPeer(request.RemoteAddress()))
    return reply.Error(403, kSwitchOnHereOnly, {{"rbacDenied", true}});
  // The rules are checked on the document as it would be stored. Example: switching staff access
  // on while no active admin has a pinHash gives 422.
  switch (CheckAdministrators(next["users"].as_array(), next["enabled"].as_bool())) {
    case AdministratorCheck::kOk: break;
    case AdministratorCheck::kNoAdministrator: return reply.Error(422, kNoAdministrator);
    case AdministratorCheck::kAdministratorNeedsPin: return reply.Error(422, kAdministratorNeedsPin);
  }

  std::string note = BodyText(request, "auditNote");
  if (note.empty()) note = kDefaultAuditNote;
  // With no acting user (staff access off and no token), the entry is logged as "Admin".
  AppendAudit(next, caller->acting ? NameOr(*caller->acting, "Admin") : "Admin", note);
  // Nothing is written until every check has passed.
  SaveDocument(next);

  std::string answer_token = token;
  // A save without a token gets one for the acting user, else for the owner account. With neither,
  // the answer carries no token.
  if (token.empty()) answer_token = IssueSaveToken(next, caller->acting);
  // Passing true shows the users and the audit log even when nobody is signed in.
  reply.Json(200, ToJson(ConfigView(next, answer_token, true)));
}

std::optional<SaveCaller> TZavoraStaffAccess::AuthoriseSave(SuiteRequest &request, const json::object &current,
                                                            std::string_view token, SuiteReply &reply,
                                                            Notices &notices) {
  // UserForToken returns null for a suspended user, so such a token never authorises.
  SaveCaller caller = AuthoriseByToken(current, UserForToken(current, token));
  if (caller.authorised) return caller;
  // When the token does not authorise the save, the Admin PIN from the body is tried next.
  const std::string admin_pin = BodyText(request, "adminPin");
  if (!admin_pin.empty()) {
    // The Admin PIN is tried against every holder, so a wrong one counts
    // against each of them, as a failed sign-in would.
    const std::vector<const json::object *> holders = AdminPinHolders(current);
    std::vector<std::string> holder_ids;
    std::vector<PinOwner> owners;
    for (const json::object *holder : holders) {
      holder_ids.push_back(UserId(*holder));
      owners.push_back({UserId(*holder), NameOr(*holder, "Admin")});
    }
    // The wait is asked for the address together with every holder's id before any PIN is
    // compared.
    if (RefuseWhileLockedOut(request.RemoteAddress(), holder_ids, reply)) return std::nullopt;
    if (const json::object *holder = MatchAdminPin(holders, core_.AppSlug(), admin_pin)) {
      // Only the matched holder is reported as a success.
      limits_.UserSucceeded(UserId(*holder));
      caller.authorised = true;
      caller.acting = *holder;
      return caller;
    }
    // Only a lockout is written down; the failure itself leaves the file as it is.
    json::object document = current;
    // current is const, so any lockout entries go into a copy that is saved only when
    // CountFailedPin reports a lockout.
    if (CountFailedPin(document, request.RemoteAddress(), owners, notices)) SaveDocument(document);
  }
  // No Admin PIN and a wrong Admin PIN both end here with the same 403.
  reply.Error(403, kSaveDenied, {{"rbacDenied", true}});
  return std::nullopt;
}

std::string TZavoraStaffAccess::IssueSaveToken(const json::object &saved, const std::optional<json::object> &acting) {
  if (acting) return IssueToken(UserId(*acting));
  // Without an acting user, the token goes to the default owner account, if the saved document has
  // one.
  if (const json::object *owner = FindUser(saved, kDefaultAdminId)) return IssueToken(UserId(*owner));
  return {};
}

void TZavoraStaffAccess::Audit(SuiteRequest &request, SuiteReply &reply) {
  const std::string event = BodyText(request, "event");
  // A blank event is answered ok and nothing is written.
  if (event.empty()) return reply.Json(200, std::string(kOk));
  const std::string token = BodyText(request, "token");
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object document = LoadDocument();
  // The route is open: an entry names whoever the token signs in, never a
  // name the caller writes, so nobody can put words in another's mouth.
  std::string actor(kNotSignedIn);
  if (const json::object *user = UserForToken(document, token)) actor = NameOr(*user, "Staff");
  // AppendAudit cuts the event to kMaxAuditFieldBytes and trims the log, so a long or repeated
  // event cannot grow the file without bound.
  AppendAudit(document, actor, event);
  SaveDocument(document);
  reply.Json(200, std::string(kOk));
}

}  // namespace zavora
