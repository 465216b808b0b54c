/*
 * Sends the local application state to the vendor's cloud sync service, and replays actions queued
 * by other devices against the local API. CloudSync does the work and lets only one run proceed at
 * a time. It settles the room code and passkey, reads the state through the in-process dispatcher
 * and pushes it. It then stores the accepted queued actions in an inbox file, replays the inbox
 * with the caller's token, pushes again if anything applied, and records the sync time. Push
 * remembers, for each service base address, whether that service accepts gzip bodies.
 */
#include "sync/TZavoraSync.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "outside/Deflate.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"

#include <algorithm>
#include <vector>

namespace zavora {

namespace {

constexpr std::string_view kStatePath = "/api/state";
constexpr std::string_view kTokenQuery = "_zvr_tok";
constexpr std::string_view kTokenMember = "_zvrToken";
constexpr std::size_t kMaxTokenLength = 128;
constexpr std::size_t kMinCodeLength = 4;

constexpr std::string_view kCodesMissing =
    "Enter your Team Sync Code and Team Sync Password (at least 4 characters each) first.";
constexpr std::string_view kStateUnreadable = "Could not read local application state for cloud sync.";
constexpr std::string_view kCannotConnect =
    "Could not connect to Zavora Cloud Sync. Please check your internet connection.";
constexpr std::string_view kCannotComplete = "Could not complete Cloud Sync right now. Please try again.";
// A push body in gzip, for a service that said it takes one; a 415 answer to
// it sends the plain body once more.
constexpr std::string_view kGzipEncodingHeader = "Content-Encoding: gzip";
constexpr long kUnsupportedMediaType = 415;
constexpr std::string_view kAlreadyRunning = "Cloud Sync is already running. Please try again in a moment.";

bool IsTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string ForwardableToken(SuiteRequest &request) {
  std::string token = Trim(request.Query(kTokenQuery));
  if (token.empty()) token = Trim(JsonString(request.Body(), kTokenMember));
  // An over-long token, or one with any character other than letters, digits, - and _, is dropped
  // entirely, since Replay places it into a query string.
  if (token.size() > kMaxTokenLength) return "";
  for (char c : token)
    if (!IsTokenCharacter(c)) return "";
  return token;
}

TZavoraSync::TZavoraSync(SuiteCore &core) : TZavoraSync(core, Options{}) {}

// An empty vendor_base option selects the built-in address.
TZavoraSync::TZavoraSync(SuiteCore &core, Options options)
    : core_(core),
      built_in_base_(options.vendor_base.empty() ? BuiltInVendorBaseAddress() : std::move(options.vendor_base)),
      staff_access_on_(std::move(options.staff_access_on)) {}

void TZavoraSync::AddRoutes(RouteTable &routes) {
  AddSuiteRoute(routes, "GET", "/api/zavora/sync/export", Permission::kExport,
                [this](SuiteRequest &q, SuiteReply &r) { Export(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/sync/import", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { Import(q, r); });
  routes.SetMaxBody("POST", "/api/zavora/sync/import", kLargeMaxBody);  // a whole state export
  AddSuiteRoute(routes, "POST", "/api/zavora/sync/cloud-now", Permission::kCreateOrEdit,
                [this](SuiteRequest &q, SuiteReply &r) { CloudNow(q, r); });
  AddSuiteRoute(routes, "GET", "/api/zavora/sync/inbox", Permission::kAny,
                [this](SuiteRequest &q, SuiteReply &r) { ListInbox(q, r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/sync/inbox/discard", Permission::kManageSettings,
                [this](SuiteRequest &q, SuiteReply &r) { DiscardFromInbox(q, r); });
}

std::optional<std::string> TZavoraSync::ReadLocalState() const {
  // With no dispatcher set, no state can be read, and callers treat nullopt as unreadable state.
  if (!dispatch_) return std::nullopt;
  HttpRequest request;
  request.method = "GET";
  request.path = std::string(kStatePath);
  request.headers = {{"Accept", "application/json"}};
  // The request goes through the dispatcher in process, with a loopback remote address.
  request.remote_address = "127.0.0.1";
  HttpResponse response;
  dispatch_(request, response);
  if (response.status != 200) return std::nullopt;
  std::optional<json::value> state = ParseJson(response.BodyText());
  if (!state || !state->is_object()) return std::nullopt;
  // The text is returned unchanged once it parses as an object, so Push can splice it in without
  // serialising it again.
  return response.BodyText();
}

TZavoraSync::Outcome TZavoraSync::Replay(const ReplayAction &action, std::string_view token) const {
  if (!dispatch_) return Outcome::kRetry;
  HttpRequest request;
  request.method = action.method;
  request.path = action.path;
  // The caller's token travels as _zvr_tok, so the staff-access gate judges the replay with the
  // caller's rights.
  if (!token.empty()) request.query = std::string(kTokenQuery) + "=" + std::string(token);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = action.body;
  request.remote_address = "127.0.0.1";
  HttpResponse response;
  dispatch_(request, response);
  if (response.status >= 200 && response.status < 300) return Outcome::kApplied;
  if (response.status == 401 || response.status == 403) return Outcome::kNotAllowed;
  // A 2xx status means applied, and 401 or 403 means not allowed. A 5xx status, or one below 100,
  // means retry, and any other status means refused. Actions marked retry or not allowed stay in
  // the inbox.
  return response.status >= 500 || response.status < 100 ? Outcome::kRetry : Outcome::kRefused;
}

void TZavoraSync::AddToInbox(const json::array &actions) {
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::array inbox = core_.LoadArray(suite::kSyncInboxFile);
  // Elements that would not replay are dropped on arrival, and accepted elements are stored as
  // they arrived, not in their parsed form.
  std::size_t before = inbox.size();
  for (const json::value &element : actions)
    if (ReplayableAction(element)) inbox.push_back(element);
  // The file is rewritten only when something was added.
  if (inbox.size() != before) core_.Save(suite::kSyncInboxFile, inbox);
}

int TZavoraSync::ReplayInbox(std::string_view token) {
  json::array snapshot;
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    // Only the snapshot read is locked, and the replays run without the lock held.
    snapshot = core_.LoadArray(suite::kSyncInboxFile);
  }
  if (snapshot.empty()) return 0;
  int applied = 0;
  std::vector<const json::value *> finished;  // applied, refused or not runnable
  for (const json::value &element : snapshot) {
    // A shutdown stops the loop, and actions not yet reached stay queued.
    if (core_.Stopping()) break;
    std::optional<ReplayAction> action = ReplayableAction(element);
    Outcome outcome = action ? Replay(*action, token) : Outcome::kRefused;
    if (outcome == Outcome::kApplied) ++applied;
    // Applied and refused actions are finished. Retry and not-allowed actions stay for a later
    // run, for example one with a token that has the needed rights.
    if (outcome == Outcome::kApplied || outcome == Outcome::kRefused) finished.push_back(&element);
  }
  if (finished.empty()) return applied;
  // The inbox is read again: another writer may have appended meanwhile.
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::array inbox = core_.LoadArray(suite::kSyncInboxFile);
  for (const json::value *done : finished) {
    for (auto it = inbox.begin(); it != inbox.end(); ++it) {
      // Entries are matched by JSON equality, and one inbox entry is removed per finished element.
      // For example, two identical queued actions that both applied remove two entries, while
      // entries appended since the snapshot stay.
      if (*it == *done) {
        inbox.erase(it);
        break;
      }
    }
  }
  core_.Save(suite::kSyncInboxFile, inbox);
  return applied;
}

WebReply TZavoraSync::Push(const std::string &room_code, const std::string &password, bool consume_queue,
                           const std::string &state) {
  // The state is spliced in as the text the API answered (a checked JSON
  // object): the document is several megabytes and needs no second pass.
  std::string body;
  // The extra 256 bytes leave room for the quoted codes, the machine id and the member names
  // around the state.
  body.reserve(state.size() + 256);
  body += "{\"room_code\":";
  body += JsonQuote(room_code);
  body += ",\"passkey\":";
  body += JsonQuote(password);
  body += ",\"machine_id\":";
  body += JsonQuote(core_.MachineId());
  body += ",\"consume_queue\":";
  body += consume_queue ? "true" : "false";
  body += ",\"state\":";
  body += state;
  body += "}";
  // The base address comes from the core's service choice, given the built-in address. The gzip
  // memory is keyed by this base.
  const std::string base = core_.ServiceFor(SuiteCore::ServiceCalls::kSuite, built_in_base_).base;
  const std::string url = base + "/api/suite/" + core_.AppSlug() + "/cloud-sync/push";
  auto stopping = [this] { return core_.Stopping(); };
  if (gzip_takers_.count(base)) {
    WebReply reply = SuiteWebRequest("POST", url, Gzip(body), "application/json", "application/json",
                                     {std::string(kGzipEncodingHeader)}, stopping);
    // An empty answer counts as a failure, so it is returned as one and the gzip mark is left as
    // it was.
    if (reply.body.empty()) reply.success = false;
    // Only a successful 415 falls through to the plain resend, and every other answer is returned
    // after its encodings are noted.
    if (!reply.success || reply.status != kUnsupportedMediaType) {
      NoteEncodings(base, reply);
      return reply;
    }
    // Another service answers at this address now: it gets the plain form.
    gzip_takers_.erase(base);
  }
  // This plain path also serves bases never marked as taking gzip, and NoteEncodings may mark one
  // for the next push.
  WebReply reply = SuiteJsonRequest("POST", url, std::move(body), stopping);
  NoteEncodings(base, reply);
  return reply;
}

void TZavoraSync::NoteEncodings(const std::string &base, const WebReply &reply) {
  if (!reply.success) return;
  std::optional<json::value> answer = ParseJson(reply.body);
  if (!answer || !answer->is_object()) return;
  const json::array *accepts = JsonArray(answer->get_object(), "accepts");
  if (!accepts) return;  // an answer that does not say keeps what an earlier one said
  bool gzip = false;
  for (const json::value &encoding : *accepts)
    if (encoding.is_string() && EqualsIgnoreCase(encoding.get_string(), "gzip")) gzip = true;
  // An accepts list without "gzip" in any letter case clears the mark, so ["json"] turns a gzip
  // base back to plain bodies.
  if (gzip) gzip_takers_.insert(base);
  else gzip_takers_.erase(base);
}

TZavoraSync::Answer TZavoraSync::CloudSync(std::string_view room_code, std::string_view password,
                                           std::string_view token, bool consume_queue) {
  std::unique_lock<std::mutex> running(sync_mutex_, std::try_to_lock);
  // A run started while another is in progress is refused with 409 rather than waiting.
  if (!running) return {409, ErrorJson(kAlreadyRunning)};

  const std::string given_room = Trim(room_code);
  const std::string given_password = Trim(password);
  std::string room;
  std::string passkey;
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    const json::object settings = core_.LoadIntegrations();
    // Explicit arguments win over the stored settings. The room code is upper-cased either way,
    // and the passkey is not.
    room = UpperAscii(given_room.empty() ? Trim(JsonString(settings, "syncRoomCode")) : given_room);
    passkey = given_password.empty() ? Trim(JsonString(settings, "syncPasskey")) : given_password;
  }
  // Both must be at least four characters after trimming, so a room code of "AB1" gets 422 before
  // any network call.
  if (room.size() < kMinCodeLength || passkey.size() < kMinCodeLength) return {422, ErrorJson(kCodesMissing)};

  std::optional<std::string> state = ReadLocalState();
  if (!state) return {500, ErrorJson(kStateUnreadable)};
  WebReply pushed = Push(room, passkey, consume_queue, *state);
  // The state copy is released before the answer is parsed.
  state.reset();
  if (!pushed.success) return {502, ErrorJson(kCannotConnect)};
  std::optional<json::value> answer = ParseJson(pushed.body);
  if (!answer || !answer->is_object()) return {502, ErrorJson(kCannotComplete)};
  const json::object &service = answer->get_object();
  // A service refusal that arrives with a status below 400 is reported as 422, and a 4xx or 5xx
  // status is passed through with the service's own body.
  if (!JsonBool(service, "ok", false))
    return {pushed.status < 400 ? 422 : int(pushed.status), ToJson(service)};

  int applied = 0;
  if (consume_queue) {
    // Queued actions are taken and replayed only when consume_queue is set. Without it nothing
    // applies, and the second push is skipped.
    if (const json::array *queued = JsonArray(service, "queued_actions")) AddToInbox(*queued);
    applied = ReplayInbox(token);
  }
  if (applied > 0) {
    // The service gets the state with the actions applied; its answer does
    // not change the outcome.
    if (std::optional<std::string> after = ReadLocalState()) Push(room, passkey, false, *after);
  }

  const std::string now = LocalTimestampNow();
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    json::object settings = core_.LoadIntegrations();
    settings["syncRoomCode"] = room;
    // The passkey is stored only when it was given, and untrimmed, as passed. The room code is
    // stored in its upper-case form.
    if (!given_password.empty()) settings["syncPasskey"] = std::string(password);
    settings["lastCloudSyncAt"] = now;
    core_.Save(suite::kIntegrationsFile, settings);
  }
  // substr(11) keeps the timestamp from its twelfth character on, and the room code is
  // JSON-escaped before formatting.
  return {200, Format("{\"ok\":true,\"roomCode\":\"%s\",\"appliedMobileActions\":%d,\"syncedAt\":\"%s\","
                      "\"message\":\"Cloud Sync completed (%d mobile action(s) merged).\"}",
                      JsonEscape(room).c_str(), applied, now.substr(11).c_str(), applied)};
}

void TZavoraSync::RunBackgroundSync() {
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    const json::object settings = core_.LoadIntegrations();
    // A background run stops quietly when cloud sync is off or the stored codes are too short,
    // leaving lastCloudSyncAt unchanged.
    if (!JsonBool(settings, "cloudSyncEnabled", false)) return;
    if (Trim(JsonString(settings, "syncRoomCode")).size() < kMinCodeLength ||
        Trim(JsonString(settings, "syncPasskey")).size() < kMinCodeLength)
      return;
  }
  // Empty arguments make CloudSync use the stored codes. With staff access on, the queue is not
  // consumed, since the replays would carry no token.
  CloudSync("", "", "", !StaffAccessOn());
}

void TZavoraSync::Export(SuiteRequest &, SuiteReply &reply) {
  std::optional<std::string> state = ReadLocalState();
  std::string body = "{\"ok\":true,\"appSlug\":" + JsonQuote(core_.AppSlug()) +
                     ",\"appName\":" + JsonQuote(core_.AppName()) + ",\"version\":" +
                     JsonQuote(suite::kSuiteVersion) + ",\"machineId\":" + JsonQuote(core_.MachineId()) +
                     ",\"exportedAt\":" + JsonQuote(LocalTimestampNow());
  // When the state cannot be read, the export still succeeds, only without a state member.
  if (state) body.append(",\"state\":").append(*state);
  body += "}";
  reply.Json(200, std::move(body));
}

void TZavoraSync::Import(SuiteRequest &request, SuiteReply &reply) {
  const std::string token = ForwardableToken(request);
  int applied = 0;
  if (const json::array *actions = JsonArray(request.Body(), "actions")) {
    for (const json::value &element : *actions) {
      // Imported actions are replayed directly rather than through the inbox, and those that fail
      // are not kept.
      std::optional<ReplayAction> action = ReplayableAction(element);
      if (action && Replay(*action, token) == Outcome::kApplied) ++applied;
    }
  }
  std::string body = Format("{\"ok\":true,\"appliedCount\":%d", applied);
  if (std::optional<std::string> state = ReadLocalState()) body.append(",\"state\":").append(*state);
  body += "}";
  reply.Json(200, std::move(body));
}

void TZavoraSync::ListInbox(SuiteRequest &request, SuiteReply &reply) {
  json::array actions;
  // A caller without permission gets an empty list with status 200 rather than an error.
  if (core_.CallerMay(request, Permission::kAny)) {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    actions = core_.LoadArray(suite::kSyncInboxFile);
  }
  reply.Json(200, ToJson(json::object{{"ok", true}, {"actions", std::move(actions)}}));
}

void TZavoraSync::DiscardFromInbox(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  const json::value *action = JsonMember(body, "action");
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::array inbox = core_.LoadArray(suite::kSyncInboxFile);
  const std::size_t before = inbox.size();
  // all:true clears the whole inbox, and any action member is then ignored.
  if (JsonBool(body, "all", false)) {
    inbox.clear();
  } else if (action) {
    // The action as the list showed it: a sync may have run it meanwhile,
    // so it is found by its content, not by its place.
    auto found = std::find(inbox.begin(), inbox.end(), *action);
    if (found != inbox.end()) inbox.erase(found);
  }
  if (inbox.size() != before) core_.Save(suite::kSyncInboxFile, inbox);
  // The remaining inbox is returned in every case, including when nothing matched.
  reply.Json(200, ToJson(json::object{{"ok", true}, {"actions", std::move(inbox)}}));
}

void TZavoraSync::CloudNow(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  // A manual sync always consumes the queue and replays with the caller's own token.
  Answer answer = CloudSync(JsonString(body, "syncRoomCode"), JsonString(body, "syncPasskey"),
                            ForwardableToken(request), true);
  reply.Json(answer.status, std::move(answer.body));
}

}  // namespace zavora
