/*
 * Narrows queued remote actions to POST or PUT requests on a fixed set of three routes, and turns
 * each accepted element into a method, path and body ready to replay. HasRefusedSpelling rejects
 * encoded, escaped and traversal spellings before the exact comparison is made.
 */
#include "sync/SyncActions.hpp"

#include "common/Text.hpp"

#include <array>

namespace zavora {

namespace {

constexpr std::array<std::string_view, 3> kReplayablePaths = {"/api/state/put", "/api/settings", "/api/preset"};

bool HasRefusedSpelling(std::string_view path) noexcept {
  for (char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Control bytes, DEL, percent escapes, backslashes and query or fragment markers are all
    // refused, so only the literal route text can match.
    if (byte < 32 || byte == 127 || c == '%' || c == '\\' || c == '?' || c == '#') return true;
  }
  return Contains(path, "//") || Contains(path, "..");
}

}  // namespace

bool IsReplayablePath(std::string_view path) noexcept {
  if (HasRefusedSpelling(path)) return false;
  for (std::string_view allowed : kReplayablePaths)
    if (path == allowed) return true;
  return false;
}

std::optional<ReplayAction> ReplayableAction(const json::value &element) {
  if (!element.is_object()) return std::nullopt;
  const json::object &object = element.get_object();
  ReplayAction action;
  action.method = UpperAscii(Trim(JsonString(object, "method", "POST")));
  if (action.method.empty()) action.method = "POST";
  if (action.method != "POST" && action.method != "PUT") return std::nullopt;
  action.path = Trim(JsonString(object, "path"));
  if (!IsReplayablePath(action.path)) return std::nullopt;
  const json::value *body = JsonMember(object, "body");
  if (body && body->is_object()) action.body = ToJson(*body);
  else if (body && body->is_string()) action.body = std::string(body->get_string());
  else action.body = "{}";
  return action;
}

}  // namespace zavora
