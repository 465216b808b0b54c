#pragma once

#include "common/HttpMessage.hpp"
#include "common/RouteTable.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"
#include "outside/WebRequest.hpp"
#include "sync/SyncActions.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zavora {

// Team sync: the state export, the import of queued actions and the cloud
// sync with the maker's service under a room code and password.
//
// The engine's own API is reached in process through the dispatcher the
// engine sets (its HandleRequest), never over loopback HTTP: the port the
// server bound is not always the configured one, and a loopback call could
// reach another program. The local state is the answer of GET "/api/state";
// only a 200 answer holding a JSON object counts as state.
//
// Actions received from the service go into an inbox record file before they
// run and leave it once applied (2xx) or refused by the local API (another
// status below 500). Two kinds stay and run first at the next sync, so nothing
// is lost: an action that met a server error, and one the access gate refused
// (401 or 403: the caller of this sync may not apply it), until a sync by
// somebody who may or until the owner discards it (the inbox routes).
//
// Threads: routes run on API connection threads, the background sync on the
// scheduler or an update check thread. One cloud sync at a time (sync_mutex_);
// the manager lock is held only while the settings or the inbox are read or
// written, never across the dispatches or the push.
class TZavoraSync {
 public:
  using Dispatcher = std::function<void(const HttpRequest &, HttpResponse &)>;

  struct Options {
    std::string vendor_base;                // the built-in address (BuiltInVendorBaseAddress() when empty)
    std::function<bool()> staff_access_on;  // whether the access gate is switched on; off when empty
  };

  explicit TZavoraSync(SuiteCore &core);
  TZavoraSync(SuiteCore &core, Options options);
  TZavoraSync(const TZavoraSync &) = delete;
  TZavoraSync &operator=(const TZavoraSync &) = delete;

  // The engine's dispatch, set before the routes or the background sync run.
  void SetDispatch(Dispatcher dispatch) { dispatch_ = std::move(dispatch); }

  // GET "/api/zavora/sync/export", POST "/api/zavora/sync/import",
  // POST "/api/zavora/sync/cloud-now", and the inbox: GET
  // "/api/zavora/sync/inbox" (the waiting actions; none for nobody signed in
  // while staff access is on) and POST "/api/zavora/sync/inbox/discard"
  // ({"action": one as listed} or {"all": true}; manage-settings).
  void AddRoutes(RouteTable &routes);

  // The background pass's step: when `cloudSyncEnabled` is on and the stored
  // code and password are usable, one cloud sync. With staff access on it has
  // no sign-in to run actions with, so it pushes the state without taking the
  // queue from the service.
  void RunBackgroundSync();

  struct Answer {
    int status = 200;
    std::string body;
  };
  // One cloud sync. `room_code` and `password` replace the stored ones when
  // not blank; `token` is forwarded to the replayed requests; `consume_queue`
  // takes the queued actions from the service and runs them.
  Answer CloudSync(std::string_view room_code, std::string_view password, std::string_view token,
                   bool consume_queue);

 private:
  // kRetry: a server error; kNotAllowed: the gate refused the caller. Both
  // keep the action in the inbox.
  enum class Outcome { kApplied, kRefused, kRetry, kNotAllowed };

  void Export(SuiteRequest &request, SuiteReply &reply);
  void Import(SuiteRequest &request, SuiteReply &reply);
  void CloudNow(SuiteRequest &request, SuiteReply &reply);
  void ListInbox(SuiteRequest &request, SuiteReply &reply);
  void DiscardFromInbox(SuiteRequest &request, SuiteReply &reply);

  // The text of GET "/api/state" when it answered 200 with a JSON object.
  std::optional<std::string> ReadLocalState() const;
  Outcome Replay(const ReplayAction &action, std::string_view token) const;
  // Runs every inbox action in order; returns how many were applied.
  int ReplayInbox(std::string_view token);
  // Appends the elements that pass the replay rule to the inbox.
  void AddToInbox(const json::array &actions);
  // One push to the service in use now; in gzip where its answers said it
  // takes gzip. Called with sync_mutex_ held.
  WebReply Push(const std::string &room_code, const std::string &password, bool consume_queue,
                const std::string &state);
  // Remembers, from a push answer's `accepts`, whether the service at `base`
  // takes gzip bodies. Called with sync_mutex_ held.
  void NoteEncodings(const std::string &base, const WebReply &reply);
  bool StaffAccessOn() const { return staff_access_on_ && staff_access_on_(); }

  SuiteCore &core_;
  std::string built_in_base_;  // under ZAVORA_API_BASE and the cloudServiceUrl setting
  std::function<bool()> staff_access_on_;
  Dispatcher dispatch_;
  std::mutex sync_mutex_;  // held for the whole of one cloud sync; guards gzip_takers_
  // Service addresses whose push answers said "accepts":["gzip"]; kept for
  // the life of the process.
  std::set<std::string> gzip_takers_;
};

// The caller's sign-in token (query "_zvr_tok", else body "_zvrToken") when it
// has the form of one (letters, digits, "-" and "_", at most 128); else "".
std::string ForwardableToken(SuiteRequest &request);

}  // namespace zavora
