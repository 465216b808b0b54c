#pragma once

#include "common/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

// Which queued actions the engine replays against its own API. Actions come
// from other devices through the maker's service or from an imported file,
// so they are a remote command channel: only the three routes that change
// listening state, written exactly, with POST or PUT.
namespace zavora {

// One action ready to run: method upper case, path as allowed, body text.
struct ReplayAction {
  std::string method;
  std::string path;
  std::string body;
};

// True for "/api/state/put", "/api/settings" and "/api/preset" exactly. A
// path holding "%", "\", "//", "..", "?", "#" or a control character is
// refused before the comparison, so no spelling of another route passes.
bool IsReplayablePath(std::string_view path) noexcept;

// The action an element describes, or nullopt when it is not to be run: not
// an object, a method other than POST or PUT (`method` is trimmed and raised
// to upper case, "POST" when missing), or a path that IsReplayablePath
// refuses (trimmed first). `body`: an object is sent as compact JSON, a text
// as it is, anything else (or nothing) as "{}".
std::optional<ReplayAction> ReplayableAction(const json::value &element);

}  // namespace zavora
