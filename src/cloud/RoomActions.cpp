/*
 * Validates the actions a phone may queue for a room and builds the follow-ups sent to a room's
 * other machines. CheckRoomAction checks the outer shape of an action, then dispatches by path to
 * CheckStatePut, CheckSettings or CheckPreset; each of these returns an empty string on success
 * and a refusal sentence otherwise. An accepted action is rebuilt from method, path and body
 * alone. TouchedKinds gathers which kinds queued actions change, and FollowUpActions turns those
 * kinds back into actions read from an engine's state, passing each through CheckRoomAction so
 * that a follow-up only ever takes a shape a phone's action could take.
 */
#include "cloud/RoomActions.hpp"

#include "common/Text.hpp"

#include <array>
#include <cmath>
#include <set>

namespace zavora::cloud {

namespace {

constexpr std::size_t kMaxFavorites = 1000;
constexpr std::size_t kPresetSlots = 12;
constexpr std::size_t kMaxStationId = 200;
constexpr std::array<std::string_view, 4> kPresets = {"kenya_fm", "gospel_worship", "global_world", "talk_news"};
constexpr std::array<std::string_view, 3> kThemes = {"light", "dark", "system"};

// A refusal carries no queued text, and callers test queued to tell the two cases apart.
CheckedAction Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

// A station id is a string of 1 to 200 bytes with no byte below 32; bytes of 127 and above, UTF-8
// included, are allowed.
bool IsStationId(const json::value &value) {
  if (!value.is_string()) return false;
  std::string_view id = value.get_string();
  if (id.empty() || id.size() > kMaxStationId) return false;
  for (char c : id)
    if (static_cast<unsigned char>(c) < 32) return false;
  return true;
}

std::string CheckStatePut(const json::object &body) {
  // Exactly two members are allowed, so any extra member refuses the action even when section and
  // data are valid.
  if (body.size() != 2) return "A state action has exactly the members section and data.";
  const json::value *section = JsonMember(body, "section");
  const json::value *data = JsonMember(body, "data");
  if (!section || !section->is_string() || !data || !data->is_array())
    return "A state action names a section and gives its data as a list.";
  const json::array &list = data->get_array();
  if (section->get_string() == "favorites") {
    // An empty list passes, so a favourites list can be cleared.
    if (list.size() > kMaxFavorites) return "A favourites list holds at most 1000 stations.";
    for (const json::value &id : list)
      if (!IsStationId(id)) return "Favourites are station ids.";
    return {};
  }
  if (section->get_string() == "presets") {
    // Up to 12 entries, each a station id or null for an empty slot; a list shorter than 12 passes
    // too.
    if (list.size() > kPresetSlots) return "There are 12 preset slots.";
    for (const json::value &id : list)
      if (!id.is_null() && !IsStationId(id)) return "Preset slots hold station ids or null.";
    return {};
  }
  return "Only the favorites and presets sections may be changed from a room.";
}

std::string CheckSettings(const json::object &body) {
  // An empty body is refused, and every member present must be volume or theme, so one bad member
  // refuses the whole action.
  if (body.empty()) return "A settings action changes volume or theme.";
  for (const auto &member : body) {
    if (member.key() == "volume") {
      if (!member.value().is_number()) return "The volume is a number from 0 to 1.";
      double volume = member.value().to_number<double>();
      // NaN and the infinities are rejected, while 0 and 1 themselves are allowed.
      if (!std::isfinite(volume) || volume < 0 || volume > 1) return "The volume is a number from 0 to 1.";
    } else if (member.key() == "theme") {
      const json::value &theme = member.value();
      bool known = false;
      // Tries all three names without stopping early; known ends true only for a string equal to
      // one of them.
      for (std::string_view name : kThemes) known = known || (theme.is_string() && theme.get_string() == name);
      if (!known) return "The theme is light, dark or system.";
    } else {
      return "Only volume and theme may be changed from a room.";
    }
  }
  return {};
}

std::string CheckPreset(const json::object &body) {
  const json::value *preset = JsonMember(body, "preset");
  // The body must have exactly one member, preset, and it must equal one of kPresets.
  if (body.size() != 1 || !preset || !preset->is_string()) return "A preset action names one listening preset.";
  for (std::string_view name : kPresets)
    if (preset->get_string() == name) return {};
  return "That listening preset is not known.";
}

}  // namespace

CheckedAction CheckRoomAction(const json::value &action) {
  if (!action.is_object()) return Refuse("An action is a JSON object.");
  const json::object &object = action.get_object();
  // Any member besides method, path and body refuses the action, and method may be left out.
  for (const auto &member : object)
    if (member.key() != "method" && member.key() != "path" && member.key() != "body")
      return Refuse("An action has only the members method, path and body.");
  // A missing method defaults to POST, and a given one is trimmed and upper-cased, so " put " is
  // queued as PUT.
  std::string method = "POST";
  if (const json::value *given = JsonMember(object, "method")) {
    if (!given->is_string()) return Refuse("An action's method is POST or PUT.");
    method = UpperAscii(Trim(given->get_string()));
  }
  if (method != "POST" && method != "PUT") return Refuse("An action's method is POST or PUT.");
  const json::value *path = JsonMember(object, "path");
  const json::value *body = JsonMember(object, "body");
  if (!path || !path->is_string()) return Refuse("An action names its path.");
  if (!body || !body->is_object()) return Refuse("An action's body is a JSON object.");
  std::string_view where = path->get_string();
  std::string refusal;
  // The path must match exactly, with no trimming or case folding.
  if (where == "/api/state/put") refusal = CheckStatePut(body->get_object());
  else if (where == "/api/settings") refusal = CheckSettings(body->get_object());
  else if (where == "/api/preset") refusal = CheckPreset(body->get_object());
  else refusal = "Only /api/state/put, /api/settings and /api/preset may be queued.";
  if (!refusal.empty()) return Refuse(std::move(refusal));
  // The action is rebuilt from the checked parts, so the queued text is compact JSON that carries
  // the normalized method and no other members.
  json::object queued{{"method", method}, {"path", where}, {"body", *body}};
  return {ToJson(queued), {}};
}

std::string TouchedKinds(std::string_view before, const std::vector<std::string> &actions) {
  // The kinds in before and the new kinds share one sorted set, so duplicates collapse: before
  // "volume" plus a favorites put gives "favorites,volume".
  std::set<std::string, std::less<>> kinds;
  for (const std::string &kind : Split(before, ','))
    if (!kind.empty()) kinds.insert(kind);
  for (const std::string &text : actions) {
    std::optional<json::value> action = ParseJson(text);
    // A text that does not parse, or is not an object, is skipped, and so is an action without an
    // object body.
    if (!action || !action->is_object()) continue;
    const json::object *body = JsonObject(action->get_object(), "body");
    if (!body) continue;
    const std::string path = JsonString(action->get_object(), "path");
    if (path == "/api/state/put") {
      const std::string section = JsonString(*body, "section");
      // An /api/preset action adds no kind, so it never leads to a follow-up.
      if (section == "favorites" || section == "presets") kinds.insert(section);
    } else if (path == "/api/settings") {
      // Each volume or theme member counts as its own kind, so a settings action that sets both
      // adds two.
      for (const auto &member : *body)
        if (member.key() == "volume" || member.key() == "theme") kinds.insert(std::string(member.key()));
    }
  }
  std::string joined;
  for (const std::string &kind : kinds) joined += (joined.empty() ? "" : ",") + kind;
  return joined;
}

std::vector<std::pair<std::string, std::string>> FollowUpActions(const json::object &state, std::string_view touched) {
  std::vector<std::pair<std::string, std::string>> follow_ups;
  const json::object *settings = JsonObject(state, "settings");
  // Kinds are taken in the order of touched, which TouchedKinds keeps sorted, and an unknown kind
  // is skipped.
  for (const std::string &kind : Split(touched, ',')) {
    json::object action;
    if (kind == "favorites" || kind == "presets") {
      // favorites and presets are read from the top level of the state, while volume and theme are
      // read from its settings object.
      const json::value *data = JsonMember(state, kind);
      if (!data) continue;
      // No method is set here, so CheckRoomAction queues the follow-up as POST.
      action = {{"path", "/api/state/put"}, {"body", json::object{{"section", kind}, {"data", *data}}}};
    } else if (kind == "volume" || kind == "theme") {
      const json::value *value = settings ? JsonMember(*settings, kind) : nullptr;
      if (!value) continue;
      action = {{"path", "/api/settings"}, {"body", json::object{{kind, *value}}}};
    } else {
      continue;
    }
    // Each follow-up passes the same check as a phone's action, so a state value that check
    // refuses, such as a volume above 1 or 13 presets, is left out.
    CheckedAction checked = CheckRoomAction(action);
    if (checked.queued) follow_ups.emplace_back(kind, std::move(*checked.queued));
  }
  return follow_ups;
}

}  // namespace zavora::cloud
