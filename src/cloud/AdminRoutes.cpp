/*
 * Serves the operator's JSON API under /api/admin/ and the sign-in that opens it. Each route is
 * added as open in the table: the read and mark routes call Authorised first, which accepts either
 * a bearer token whose SHA-256 the store knows, or a session cookie whose SHA-256 the store holds
 * unexpired. SignIn is the only place a session is made. It limits wrong guesses per client
 * address, stores only the cookie's hash with a twelve-hour end, and sets the raw value as the
 * cookie. SignOut drops that hash. The list routes build JSON from store summaries.
 */
#include "cloud/AdminRoutes.hpp"

#include "common/Hex.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "outside/Crypto.hpp"

namespace zavora::cloud {

namespace {

constexpr std::string_view kCookieName = "zc_admin";
constexpr std::int64_t kSessionSeconds = 12 * 3600;
constexpr std::string_view kNotSignedIn = "Sign in with an operator token first.";
constexpr std::string_view kWrongToken = "That operator token is not known.";
constexpr std::string_view kTooManyGuesses = "Too many wrong operator tokens from this address.";
constexpr std::string_view kNoSuchTicket = "No ticket has that reference.";
constexpr std::string_view kTicketsPrefix = "/api/admin/tickets/";
constexpr std::string_view kHandledSuffix = "/handled";
constexpr std::string_view kGuessTarget = "admin";

// The scheme word is matched in any case. Its 7 characters, "Bearer " with the space, are cut off
// and the rest is trimmed, so "bearer  zct_ab " yields "zct_ab". Any other header yields empty,
// which Authorised treats as no token.
std::string BearerToken(const HttpRequest &request) {
  std::string header = Trim(request.Header("Authorization"));
  if (!StartsWithIgnoreCase(header, "Bearer ")) return {};
  return Trim(std::string_view(header).substr(7));
}

// Requiring '=' right after the name stops "zc_admin2=x" from matching "zc_admin". The size check
// keeps that index in range. "zc_admin=" yields an empty value, which callers treat as no cookie.
std::string CookieValue(const HttpRequest &request, std::string_view name) {
  for (const std::string &part : Split(request.Header("Cookie"), ';')) {
    std::string pair = Trim(part);
    if (pair.size() > name.size() && StartsWith(pair, name) && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
  }
  return {};
}

json::array TicketsJson(const std::vector<TicketRecord> &tickets) {
  json::array list;
  for (const TicketRecord &ticket : tickets) {
    json::object entry{{"ticket_ref", ticket.ref},
                       {"kind", ticket.kind},
                       {"machine_id", ticket.machine_id},
                       {"created_at", IsoTime(ticket.created_at)},
                       {"handled", ticket.handled}};
    // Stored fields that are not a JSON object, or do not parse, are skipped. A stored member
    // never replaces a key already set above, so a field named "handled" cannot change the listed
    // state.
    if (std::optional<json::value> fields = ParseJson(ticket.fields); fields && fields->is_object())
      for (const auto &member : fields->get_object())
        if (!entry.contains(member.key())) entry[member.key()] = member.value();
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

// 32 random bytes give 64 hex digits after the prefix.
std::string NewAdminToken() { return "zct_" + HexEncode(RandomBytes(32)); }

std::string AdminTokenHash(std::string_view token) { return Sha256Hex(token); }

void AdminRoutes::AddRoutes(RouteTable &routes) {
  // Session and logout need no prior sign-in. The other routes are open in the table only because
  // each handler checks Authorised itself.
  routes.Add("POST", "/api/admin/session", Permission::kOpen,
             [this](const HttpRequest &q, HttpResponse &r) { SignIn(q, r); });
  routes.Add("POST", "/api/admin/logout", Permission::kOpen,
             [this](const HttpRequest &q, HttpResponse &r) { SignOut(q, r); });
  routes.Add("GET", "/api/admin/vaults", Permission::kOpen, [this](const HttpRequest &q, HttpResponse &r) {
    if (Authorised(q, r)) Vaults(r);
  });
  routes.Add("GET", "/api/admin/rooms", Permission::kOpen, [this](const HttpRequest &q, HttpResponse &r) {
    if (Authorised(q, r)) Rooms(r);
  });
  routes.Add("GET", "/api/admin/releases", Permission::kOpen, [this](const HttpRequest &q, HttpResponse &r) {
    if (Authorised(q, r)) Releases(r);
  });
  routes.Add("GET", "/api/admin/tickets", Permission::kOpen, [this](const HttpRequest &q, HttpResponse &r) {
    if (Authorised(q, r)) Tickets(q, r);
  });
  routes.AddPrefix("POST", std::string(kTicketsPrefix), Permission::kOpen,
                   [this](const HttpRequest &q, HttpResponse &r) {
                     if (Authorised(q, r)) MarkHandled(q, r);
                   });
  // Any other path under /api/admin/ gets this answer instead of a generic one.
  routes.SetNotFound("/api/admin/", "No such operator call.");
}

bool AdminRoutes::Authorised(const HttpRequest &request, HttpResponse &response) {
  // A bearer header that is present decides alone: a wrong token is refused at once, with no fall
  // back to the cookie.
  if (std::string token = BearerToken(request); !token.empty()) {
    if (context_.Store().AdminTokenKnown(AdminTokenHash(token))) return true;
    SendError(response, 401, kWrongToken);
    return false;
  }
  if (std::string session = CookieValue(request, kCookieName); !session.empty()) {
    // The store holds only the hash of the cookie, so the raw cookie value is never kept
    // server-side.
    const std::string key = Sha256Hex(session);
    if (context_.Store().SessionKnown(key, context_.Now())) {
      // A cookie-signed change must come from the console's own script: a
      // form from another site cannot send a JSON content type.
      if (UpperAscii(request.method) != "POST" || StartsWithIgnoreCase(request.Header("Content-Type"), "application/json"))
        return true;
    }
  }
  SendError(response, 401, kNotSignedIn);
  return false;
}

void AdminRoutes::SignIn(const HttpRequest &request, HttpResponse &response) {
  std::optional<json::object> body = ReadJsonBody(request, response, 4096);
  if (!body) return;
  GuessLimits &limits = context_.VaultGuesses();
  const std::string address = context_.ClientAddress(request);
  // Only the address counts: the operator's own sign-in from elsewhere is
  // not locked out by someone else's guesses.
  const std::string target = std::string(kGuessTarget) + "|" + address;
  // Keyed as "admin|<address>", so a locked-out address is refused before the token is even
  // checked.
  if (std::int64_t wait = limits.RetryAfter(target, address); wait > 0)
    return SendTooMany(response, wait, kTooManyGuesses);
  std::string token = JsonString(*body, "token");
  token = Trim(token);
  // An empty token counts as a wrong guess too. Failed may then answer a wait, which replaces the
  // plain 401.
  if (token.empty() || !context_.Store().AdminTokenKnown(AdminTokenHash(token))) {
    if (std::int64_t wait = limits.Failed(target, address); wait > 0)
      return SendTooMany(response, wait, kTooManyGuesses);
    return SendError(response, 401, kWrongToken);
  }
  // The session id is fresh random hex. Only its SHA-256 goes to the store, with the end time now
  // + 43200 seconds.
  const std::string session = HexEncode(RandomBytes(32));
  const std::int64_t now = context_.Now();
  context_.Store().AddSession(Sha256Hex(session), now + kSessionSeconds, now);
  SendJson(response, 200, "{\"ok\":true}");
  std::string cookie = std::string(kCookieName) + "=" + session + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                       std::to_string(kSessionSeconds);
  // Secure is added only when a proxy reports https, so a plain-HTTP local console can still keep
  // the cookie.
  if (EqualsIgnoreCase(Trim(request.Header("X-Forwarded-Proto")), "https")) cookie += "; Secure";
  response.SetHeader("Set-Cookie", cookie);
}

void AdminRoutes::SignOut(const HttpRequest &request, HttpResponse &response) {
  if (std::string session = CookieValue(request, kCookieName); !session.empty())
    context_.Store().RemoveSession(Sha256Hex(session));
  SendJson(response, 200, "{\"ok\":true}");
  // Clearing is answered whether or not a session existed. Max-Age=0 tells the browser to drop the
  // cookie.
  response.SetHeader("Set-Cookie", std::string(kCookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
}

void AdminRoutes::Vaults(HttpResponse &response) {
  json::array list;
  for (const VaultSummary &vault : context_.Store().Vaults())
    list.push_back(json::object{{"app", vault.slug},
                                {"name", vault.name},
                                {"archives", vault.archives},
                                {"bytes", vault.bytes},
                                {"last_upload", vault.last_upload ? json::value(IsoTime(vault.last_upload)) : nullptr}});
  SendJson(response, 200, ToJson(json::object{{"ok", true}, {"vaults", std::move(list)}}));
}

void AdminRoutes::Rooms(HttpResponse &response) {
  json::array list;
  for (const RoomSummary &room : context_.Store().Rooms()) {
    json::array members;
    for (const RoomMember &member : room.members)
      members.push_back(json::object{{"machine_id", member.machine_id}, {"last_push", IsoTime(member.last_push)}});
    list.push_back(json::object{{"app", room.slug},
                                {"code", room.code},
                                {"members", std::move(members)},
                                {"last_push", room.last_push ? json::value(IsoTime(room.last_push)) : nullptr},
                                {"queued", room.queued}});
  }
  SendJson(response, 200, ToJson(json::object{{"ok", true}, {"rooms", std::move(list)}}));
}

void AdminRoutes::Releases(HttpResponse &response) {
  json::array list;
  for (const ReleaseRecord &release : context_.Store().Releases())
    list.push_back(json::object{{"app", release.slug},
                                {"channel", release.channel},
                                {"version", release.version},
                                {"notes", release.notes},
                                {"size", release.exe_size},
                                {"sha256", release.exe_sha256},
                                {"live_shell", !release.shell_file.empty()},
                                {"published_at", IsoTime(release.published_at)}});
  SendJson(response, 200, ToJson(json::object{{"ok", true}, {"releases", std::move(list)}}));
}

void AdminRoutes::Tickets(const HttpRequest &request, HttpResponse &response) {
  // The search is cut to 200 bytes before trimming.
  std::string search = QueryParam(request.query, "q").substr(0, 200);
  std::int64_t limit = 200;
  // The limit defaults to 200 and is capped at 1000: "limit=5000" gives 1000. Zero, negative or
  // unparseable values keep 200.
  if (auto given = ParseInt(QueryParam(request.query, "limit")); given && *given > 0) limit = std::min<std::int64_t>(*given, 1000);
  SendJson(response, 200,
           ToJson(json::object{{"ok", true}, {"tickets", TicketsJson(context_.Store().Tickets(Trim(search), limit))}}));
}

void AdminRoutes::MarkHandled(const HttpRequest &request, HttpResponse &response) {
  std::string_view path = request.path;
  if (!EndsWith(path, kHandledSuffix)) return SendError(response, 404, "No such operator call.");
  // The ref is the decoded text between prefix and suffix: "/api/admin/tickets/T%2D7/handled"
  // gives "T-7".
  std::string ref = UrlDecode(path.substr(kTicketsPrefix.size(), path.size() - kTicketsPrefix.size() - kHandledSuffix.size()));
  std::optional<json::object> body = ReadJsonBody(request, response, 4096);
  if (!body) return;
  const json::value *handled = JsonMember(*body, "handled");
  if (handled && !handled->is_bool()) return SendError(response, 400, "The member handled must be true or false.");
  // A missing "handled" member means true, so an empty object marks the ticket handled. An unknown
  // ref gets 404.
  if (!context_.Store().MarkHandled(ref, !handled || handled->get_bool())) return SendError(response, 404, kNoSuchTicket);
  SendJson(response, 200, "{\"ok\":true}");
}

}  // namespace zavora::cloud
