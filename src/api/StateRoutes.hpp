#pragma once

#include "common/HttpMessage.hpp"
#include "common/RouteTable.hpp"
#include "store/TRadioDB.hpp"

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace zavora {

// The state routes over the section store: GET /api/state, POST
// /api/state/put, /api/settings and /api/preset, and the station search.
//
// Owns the API lock, the only guard of the store: every state route holds it
// for its whole run, but a search, which holds it only to take the immutable
// station index and then searches without it, so searches run side by side.
//
// A state write needs what each section it names needs (SectionPermission),
// judged by the access gate before the lock is taken.
class StateRoutes {
 public:
  // `db` and `gate` are not owned and must outlive this object; without a
  // gate every section may be written.
  explicit StateRoutes(TRadioDB &db, AccessGate *gate = nullptr) : db_(db), gate_(gate) {}
  void AddRoutes(RouteTable &routes);
  // Runs `work` with the store under the API lock, for the engine's other
  // pieces that read or write sections (no web transfer inside `work`).
  void WithStore(const std::function<void(TRadioDB &)> &work);

 private:
  void Search(const HttpRequest &request, HttpResponse &response);
  // A route that holds the API lock throughout.
  RouteHandler Locked(void (*route)(TRadioDB &, const HttpRequest &, HttpResponse &));

  TRadioDB &db_;
  AccessGate *gate_;
  std::mutex lock_;  // the API lock: guards db_
};

// What a staff member needs to write a section through "/api/state/put":
// manage-settings for "settings", "presets" and "stations" (the catalogue),
// as the settings and preset routes need; for the listener's "alarms" and
// "recordingSchedule" what their own routes need (create-or-edit); any other
// section (favourites, recent, own stations, ...) create-or-edit. `name` as
// the store takes it: blanks around it do not count.
Permission SectionPermission(std::string_view name) noexcept;

// The sections a "/api/state/put" body writes, in the store's form (the
// "patch" object's members, else the named "section" when it has "data",
// else the body's members), and the distinct permissions they need beyond
// create-or-edit, which the route itself asks for.
std::vector<Permission> PutPermissions(const json::object &body);

// What a "/api/settings" write needs: nothing beyond a signed-in member when
// it changes only the listener's own display and playback settings (theme,
// equaliser, volume, buffering, reconnect, country of the search, listening
// preset, the last station); manage-settings when it names any other member
// (the catalogue's source, the music folder, the network access, the devices,
// and whatever a later version adds), because those change the shop's setup.
Permission SettingsPermission(const json::object &patch);

// The body as an object: anything but a JSON object is an empty object.
json::object ParseBody(std::string_view body);

}  // namespace zavora
