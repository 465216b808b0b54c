#pragma once

#include "common/Json.hpp"

#include <optional>
#include <string>

// The actions a room's queue may hold. Engines replay queued actions against
// their own API (only POST or PUT to "/api/state/put", "/api/settings" and
// "/api/preset"); the service narrows that to the shapes its phone page
// makes, so a room's passkey cannot be used to send an engine anything else:
//   /api/state/put  {"section":"favorites","data":[station id, ...]}
//                   {"section":"presets","data":[station id or null, ... up to 12]}
//   /api/settings   {"volume": 0..1} and/or {"theme":"light"|"dark"|"system"}
//   /api/preset     {"preset": one of the engine's listening presets}
namespace zavora::cloud {

// The action as it is queued (compact JSON, method upper case), or the
// sentence that says why it is refused.
struct CheckedAction {
  std::optional<std::string> queued;
  std::string refusal;
};
CheckedAction CheckRoomAction(const json::value &action);

}  // namespace zavora::cloud
