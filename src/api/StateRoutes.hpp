#pragma once

#include "common/HttpMessage.hpp"
#include "common/RouteTable.hpp"
#include "store/TRadioDB.hpp"

#include <functional>
#include <mutex>

namespace zavora {

// The state routes over the section store: GET /api/state, POST
// /api/state/put, /api/settings and /api/preset, and the station search.
//
// Owns the API lock, the only guard of the store: every state route holds it
// for its whole run, but a search, which holds it only to take the immutable
// station index and then searches without it, so searches run side by side.
class StateRoutes {
 public:
  // `db` is not owned and must outlive this object.
  explicit StateRoutes(TRadioDB &db) : db_(db) {}
  void AddRoutes(RouteTable &routes);
  // Runs `work` with the store while holding the API lock, for the engine's
  // own writers of sections.
  void WithStore(const std::function<void(TRadioDB &)> &work) {
    std::lock_guard<std::mutex> guard(lock_);
    work(db_);
  }

 private:
  void Search(const HttpRequest &request, HttpResponse &response);
  // A route that holds the API lock throughout.
  RouteHandler Locked(void (*route)(TRadioDB &, const HttpRequest &, HttpResponse &));

  TRadioDB &db_;
  std::mutex lock_;  // the API lock: guards db_
};

// The body as an object: anything but a JSON object is an empty object.
json::object ParseBody(std::string_view body);

}  // namespace zavora
