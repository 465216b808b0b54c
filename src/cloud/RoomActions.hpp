#pragma once

#include "common/Json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A follow-up: when one machine has applied phone actions, every other
// member of the room is sent what they changed, read from that machine's
// state after it applied them, so that all of the room's computers end up
// alike. A follow-up is one of the shapes above and has a kind (what it
// sets: "favorites", "presets", "theme" or "volume"); a newer one of a kind
// replaces one not yet handed out.
//
// The kinds that queued actions (as CheckRoomAction queues them) touch,
// added to `before` (a text this function wrote, "" for none): the kinds,
// sorted, joined by commas.
std::string TouchedKinds(std::string_view before, const std::vector<std::string> &actions);
// The follow-ups of the `touched` kinds (TouchedKinds) read from `state`
// (an engine's state document): (kind, action as queued) pairs. A kind whose
// value in the state is missing or would be refused is left out.
std::vector<std::pair<std::string, std::string>> FollowUpActions(const json::object &state, std::string_view touched);

}  // namespace zavora::cloud
