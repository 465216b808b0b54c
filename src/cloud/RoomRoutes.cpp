/*
 * Handles the room HTTP API. Push stores an engine's state and hands it the room's queued actions,
 * State gives a phone a narrowed view of the room, and Actions checks a phone's actions and queues
 * them. Each handler reads its body, checks its members, normalizes the room code with RoomCode
 * and then calls Admit, which applies the guess limits, compares the passkey with the stored hash
 * and, for Push only, creates the room on first use. Push avoids parsing a large state where it
 * can (PushMembers), and when a follow-up is owed it builds that follow-up from the pushed state
 * so the store can queue it for the room's other machines.
 */
#include "cloud/RoomRoutes.hpp"

#include "cloud/ReleaseRules.hpp"
#include "cloud/RoomActions.hpp"
#include "cloud/SecretHash.hpp"
#include "common/JsonScan.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"

#include <algorithm>
#include <map>

namespace zavora::cloud {

namespace {

constexpr std::string_view kWrongPasskey = "Wrong Team Sync Code or Password.";
constexpr std::string_view kTooManyGuesses = "Too many wrong Team Sync Passwords for this room.";
constexpr std::string_view kBadCode = "A Team Sync Code has 4 to 64 letters, digits, '-' or '_'.";
constexpr std::string_view kBadPasskey = "A Team Sync Password has 4 to 256 characters.";
constexpr std::string_view kNoRoom = "No shop has synced to this Team Sync Code yet.";
constexpr std::string_view kQueueFull = "This room's queue of actions is full until a shop syncs.";
constexpr std::string_view kBadActions = "The member actions must be a list of 1 to 50 actions.";
constexpr std::string_view kBadState = "The member state must be a JSON object.";
constexpr std::string_view kBadMachine = "The member machine_id must be a text of 1 to 128 characters.";
constexpr std::string_view kBadApp = "The member app must be an application's short name.";

// Limits on codes and passkeys; passkeys reuse kMinCode as their minimum of 4.
constexpr std::size_t kMinCode = 4;
constexpr std::size_t kMaxCode = 64;
constexpr std::size_t kMaxPasskey = 256;
constexpr std::size_t kMaxMachineId = 128;
constexpr std::size_t kMaxActionsPerCall = 50;
// The body cap for State and Actions, the phone's calls; Push uses the configured push_body_bytes
// instead.
constexpr std::uint64_t kRoomApiBody = 1 << 20;

// The key the guess limits count under, one per app and room code, for example "radio|SHOP-1".
std::string TargetKey(std::string_view slug, std::string_view code) {
  return std::string(slug) + "|" + std::string(code);
}

json::array MembersJson(const std::vector<RoomMember> &members) {
  json::array list;
  for (const RoomMember &member : members)
    list.push_back(json::object{{"machine_id", member.machine_id}, {"last_push", IsoTime(member.last_push)}});
  return list;
}

// What a phone needs of a pushed state document: favourites, presets and
// recent stations with their names, and the two settings it may change.
json::object PhoneState(std::string_view state_text) {
  // Starts from three empty lists, so a state that is missing or is not an object still gives a
  // phone a usable shape.
  json::object phone{{"favorites", json::array()}, {"presets", json::array()}, {"recent", json::array()}};
  std::optional<json::value> parsed = ParseJson(state_text);
  if (!parsed || !parsed->is_object()) return phone;
  const json::object &state = parsed->get_object();
  // Names come from both station lists, keyed by id; emplace keeps the first name seen for an id,
  // so an entry in stations wins over one in customStations.
  std::map<std::string, std::string, std::less<>> names;
  for (const char *list : {"stations", "customStations"})
    if (const json::array *stations = JsonArray(state, list))
      for (const json::value &station : *stations)
        if (station.is_object())
          names.emplace(JsonString(station.get_object(), "id"), JsonString(station.get_object(), "name"));
  // An item is either a bare id or an object with id and name. An item with no name of its own
  // takes the name from the lookup, and failing that the id itself is shown.
  auto entry = [&names](const json::value &item) -> json::value {
    std::string id;
    std::string name;
    if (item.is_string()) id = std::string(item.get_string());
    else if (item.is_object()) {
      id = JsonString(item.get_object(), "id");
      name = JsonString(item.get_object(), "name");
    }
    // An item without an id becomes null.
    if (id.empty()) return nullptr;
    if (name.empty())
      if (auto found = names.find(id); found != names.end()) name = found->second;
    return json::object{{"id", id}, {"name", name.empty() ? id : name}};
  };
  for (const char *list : {"favorites", "presets", "recent"}) {
    json::array out;
    if (const json::array *items = JsonArray(state, list))
      for (const json::value &item : *items) {
        json::value shown = entry(item);
        // Null entries are dropped from favourites and recent but kept in presets, so each preset
        // stays at its slot's position.
        if (!shown.is_null() || std::string_view(list) == "presets") out.push_back(std::move(shown));
      }
    phone[list] = std::move(out);
  }
  // Only volume and theme are copied, and the settings member appears only when the state has one.
  if (const json::object *settings = JsonObject(state, "settings")) {
    json::object shown;
    if (const json::value *volume = JsonMember(*settings, "volume")) shown["volume"] = *volume;
    if (const json::value *theme = JsonMember(*settings, "theme")) shown["theme"] = *theme;
    phone["settings"] = std::move(shown);
  }
  return phone;
}

// The members a push is read by, without building its state document (the
// bulk of a push: building it and writing it again cost more than all the
// rest). The body is checked as a parse checks it (JsonTopLevelScan), the
// small members are parsed from their own text, and an object state stands
// as {} in the answer with its text as sent in `state_text`. nullopt when
// the body is not a valid object or its keys need decoding: the caller then
// parses it whole (and answers its refusal).
std::optional<json::object> PushMembers(std::string_view text, std::optional<std::string_view> &state_text) {
  JsonTopLevelScan scan;
  std::size_t at = 0;
  // The scan pulls the text through this callback; at moves forward by what is copied, and the
  // callback returns 0 once the text is used up.
  if (!scan.Scan([&](char *buf, std::size_t max) {
        const std::size_t n = std::min(max, text.size() - at);
        std::copy_n(text.data() + at, n, buf);
        at += n;
        return n;
      }))
    return std::nullopt;
  // The raw text of each member, keyed by name; only the five members named below are looked at,
  // and the rest are never parsed.
  std::optional<RawMembers> raw = RawTopLevelMembers(text);
  if (!raw) return std::nullopt;
  json::object members;
  for (const char *name : {"room_code", "passkey", "machine_id", "consume_queue", "state"}) {
    auto member = raw->find(std::string_view(name));
    if (member == raw->end()) continue;
    // An object state is not parsed. An empty object goes into the answer so the caller's
    // JsonObject check passes, and the raw text goes into state_text to be stored as sent.
    if (std::string_view(name) == "state" && !member->second.empty() && member->second.front() == '{') {
      members[name] = json::object();
      state_text = member->second;
      continue;
    }
    std::optional<json::value> value = ParseJson(member->second);
    // If any of the five members fails to parse, the caller falls back to parsing the whole body.
    if (!value) return std::nullopt;
    members[name] = std::move(*value);
  }
  return members;
}

// The app a room API call names ("app" member), the default when none.
std::optional<std::string> AppOf(const json::object &body) {
  // A nullopt from OptionalText refuses the call; an empty app means kDefaultAppSlug, and anything
  // else must pass IsAppSlug.
  std::optional<std::string> app = OptionalText(body, "app");
  if (!app) return std::nullopt;
  if (app->empty()) return std::string(kDefaultAppSlug);
  if (!IsAppSlug(*app)) return std::nullopt;
  return app;
}

}  // namespace

std::optional<std::string> RoomRoutes::RoomCode(std::string_view given, HttpResponse &response) {
  // The input is cut to 128 characters so a huge value costs little, then trimmed and upper-cased,
  // so " shop-1 " becomes "SHOP-1"; the result must be 4 to 64 of A-Z, 0-9, '-' and '_'.
  std::string code = UpperAscii(Trim(given.substr(0, kMaxCode + 64)));
  bool usable = code.size() >= kMinCode && code.size() <= kMaxCode;
  for (char c : code)
    usable = usable && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!usable) {
    SendError(response, 400, kBadCode);
    return std::nullopt;
  }
  return code;
}

bool RoomRoutes::Admit(std::string_view slug, std::string_view code, std::string_view passkey, bool may_create,
                       const HttpRequest &request, HttpResponse &response) {
  // The length is checked before any lookup, so a passkey out of range never reaches HashSecret or
  // the guess counters.
  if (passkey.size() < kMinCode || passkey.size() > kMaxPasskey) {
    SendError(response, 400, kBadPasskey);
    return false;
  }
  const std::string target = TargetKey(slug, code);
  GuessLimits &limits = context_.RoomGuesses();
  // A blocked client is refused with its remaining wait before any passkey is compared.
  if (std::int64_t wait = limits.RetryAfter(target, context_.ClientAddress(request)); wait > 0) {
    SendTooMany(response, wait, kTooManyGuesses);
    return false;
  }
  std::optional<RoomRecord> room = context_.Store().FindRoom(slug, code);
  // Only Push may create a room, and the first push sets its passkey hash. When ClaimRoom loses to
  // another creator, the room is read again and the passkey is checked against the winner's hash.
  if (!room && may_create) {
    RoomRecord created{std::string(slug), std::string(code), HashSecret(passkey, context_.Settings().hash_cost),
                       context_.Now()};
    // The creator is admitted without a comparison, because its own passkey made the hash.
    if (context_.Store().ClaimRoom(created)) return true;
    room = context_.Store().FindRoom(slug, code);
  }
  if (!room) {
    SendError(response, 404, kNoRoom);
    return false;
  }
  // A match clears the target's count of failures.
  if (context_.SecretMatchesFor(target, passkey, room->passkey_hash)) {
    limits.Succeeded(target);
    return true;
  }
  // A wrong passkey counts against the target and the client, and once the limit is crossed this
  // answer carries the wait instead of a 403.
  if (std::int64_t wait = limits.Failed(target, context_.ClientAddress(request)); wait > 0) {
    SendTooMany(response, wait, kTooManyGuesses);
    return false;
  }
  SendError(response, 403, kWrongPasskey);
  return false;
}

void RoomRoutes::Push(std::string_view slug, const HttpRequest &request, HttpResponse &response) {
  // A push holds its state several times over while it is read (text,
  // parse, the store's write): a few at a time keep the memory of many
  // shops pushing at once bounded, and the store writes one at a time anyway.
  push_slots_.acquire();
  // The guard returns the slot on every exit, the early error answers below included.
  struct Release {
    std::counting_semaphore<> &slots;
    ~Release() { slots.release(); }
  } release{push_slots_};
  std::optional<std::string> text = ReadBodyText(request, response, context_.Settings().push_body_bytes);
  if (!text) return;
  std::optional<std::string_view> state_text;
  // The quick scan goes first; when it gives up, the full parse decides and sends any refusal.
  std::optional<json::object> body = PushMembers(*text, state_text);
  if (!body) body = ParseJsonBody(*text, response);
  if (!body) return;
  std::optional<std::string> given_code = OptionalText(*body, "room_code");
  std::optional<std::string> passkey = OptionalText(*body, "passkey");
  std::optional<std::string> machine_id = OptionalText(*body, "machine_id");
  if (!given_code) return SendError(response, 400, kBadCode);
  if (!passkey) return SendError(response, 400, kBadPasskey);
  if (!machine_id || machine_id->empty() || machine_id->size() > kMaxMachineId)
    return SendError(response, 400, kBadMachine);
  const json::value *consume = JsonMember(*body, "consume_queue");
  // consume_queue is optional, and a missing one counts as false.
  if (consume && !consume->is_bool()) return SendError(response, 400, "The member consume_queue must be true or false.");
  const json::object *state = JsonObject(*body, "state");
  if (!state) return SendError(response, 400, kBadState);
  std::optional<std::string> code = RoomCode(*given_code, response);
  // Every member is checked before Admit, so a malformed push never counts as a guess.
  if (!code || !Admit(slug, *code, *passkey, true, request, response)) return;

  bool take = consume && consume->get_bool();
  const std::string member = ToValidUtf8(*machine_id);
  // The push after this machine applied the room's actions: the other
  // members are sent what those actions changed, as this state has it.
  std::optional<CloudStore::FollowUps> follow;
  // A push that takes the queue neither builds nor sends follow-ups.
  if (!take) {
    if (std::string owed = context_.Store().OwedFollowUp(slug, *code, member); !owed.empty()) {
      std::optional<json::value> parsed;
      const json::object *document = state;
      // A state kept as raw text is parsed only because a follow-up is owed, and if that parse
      // fails no follow-up is sent.
      if (state_text) {
        parsed = ParseJson(*state_text);
        document = parsed && parsed->is_object() ? &parsed->get_object() : nullptr;
      }
      if (document) follow = CloudStore::FollowUps{owed, FollowUpActions(*document, owed)};
    }
  }
  // A state kept as raw text is stored exactly as the engine sent it; otherwise the fully parsed
  // state is serialized again.
  const std::string stored = state_text ? std::string(*state_text) : ToJson(*state);
  body.reset();  // a parsed document is no longer needed while the store writes
  std::vector<std::string> actions =
      context_.Store().Push(slug, *code, member, stored, take, context_.Now(), follow ? &*follow : nullptr);
  json::array queued;
  // Queued actions that fail to parse are left out of the answer.
  for (const std::string &action : actions)
    if (std::optional<json::value> parsed = ParseJson(action)) queued.push_back(std::move(*parsed));
  SendJson(response, 200,
           ToJson(json::object{{"ok", true}, {"queued_actions", std::move(queued)}, {"accepts", json::array{"gzip"}}}));
}

void RoomRoutes::State(std::string_view raw_code, const HttpRequest &request, HttpResponse &response) {
  std::optional<json::object> body = ReadJsonBody(request, response, kRoomApiBody);
  if (!body) return;
  std::optional<std::string> passkey = OptionalText(*body, "passkey");
  std::optional<std::string> app = AppOf(*body);
  if (!passkey) return SendError(response, 400, kBadPasskey);
  if (!app) return SendError(response, 400, kBadApp);
  std::optional<std::string> code = RoomCode(UrlDecode(raw_code), response);
  // State never creates a room, so an unknown code gets a 404 once the guess limits have passed
  // it.
  if (!code || !Admit(*app, *code, *passkey, false, request, response)) return;
  RoomView view = context_.Store().View(*app, *code);
  json::object answer{{"ok", true},
                      {"state", view.state ? PhoneState(*view.state) : json::object{}},
                      {"members", MembersJson(view.members)},
                      {"queued", view.queued}};
  SendJson(response, 200, ToJson(answer));
}

void RoomRoutes::Actions(std::string_view raw_code, const HttpRequest &request, HttpResponse &response) {
  std::optional<json::object> body = ReadJsonBody(request, response, kRoomApiBody);
  if (!body) return;
  std::optional<std::string> passkey = OptionalText(*body, "passkey");
  std::optional<std::string> app = AppOf(*body);
  if (!passkey) return SendError(response, 400, kBadPasskey);
  if (!app) return SendError(response, 400, kBadApp);
  const json::array *actions = JsonArray(*body, "actions");
  // A call carries between 1 and 50 actions.
  if (!actions || actions->empty() || actions->size() > kMaxActionsPerCall) return SendError(response, 400, kBadActions);
  std::vector<std::string> queued;
  // Every action is checked before the passkey, and one refusal refuses the whole call, naming its
  // 1-based position, as in "Action 3 was refused: ..."; nothing is queued unless all of them
  // pass.
  for (std::size_t i = 0; i < actions->size(); ++i) {
    CheckedAction checked = CheckRoomAction((*actions)[i]);
    if (!checked.queued)
      return SendError(response, 400, "Action " + std::to_string(i + 1) + " was refused: " + checked.refusal);
    queued.push_back(std::move(*checked.queued));
  }
  std::optional<std::string> code = RoomCode(UrlDecode(raw_code), response);
  if (!code || !Admit(*app, *code, *passkey, false, request, response)) return;
  std::optional<std::int64_t> length =
      context_.Store().Enqueue(*app, *code, queued, context_.Settings().room_queue_cap);
  // A nullopt from Enqueue is answered as a full queue with 429, and otherwise the phone is told
  // the queue's length.
  if (!length) return SendError(response, 429, kQueueFull);
  SendJson(response, 200, ToJson(json::object{{"ok", true}, {"queued", *length}}));
}

}  // namespace zavora::cloud
