#pragma once

#include "common/HttpMessage.hpp"
#include "store/TRadioDB.hpp"

#include <mutex>
#include <string_view>

namespace zavora {

// The state routes over the section store: GET /api/state, POST
// /api/state/put, /api/settings and /api/preset (the search has its own entry
// below).
// Answers the request (the JSON 404 for any other route).
// Caller holds the API lock for the whole call. Throws on store errors.
void HandleStateRoute(TRadioDB &db, std::string_view method, std::string_view path,
                      const HttpRequest &request, HttpResponse &response);

// GET /api/stations/search: takes `lock` (the API lock) only to read the
// station index, then searches without it, so searches run side by side.
void HandleStationSearch(TRadioDB &db, std::mutex &lock, const HttpRequest &request, HttpResponse &response);

// The body as an object: anything but a JSON object is an empty object.
json::object ParseBody(std::string_view body);

inline constexpr const char *kRouteNotFoundBody =
    "{\"ok\":false,\"error\":\"Requested route was not found.\"}";

}  // namespace zavora
