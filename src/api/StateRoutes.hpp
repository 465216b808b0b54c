#pragma once

#include "common/HttpMessage.hpp"
#include "store/TRadioDB.hpp"

#include <string_view>

namespace zavora {

// The state routes over the section store: GET /api/state, GET
// /api/stations/search, POST /api/state/put, /api/settings and /api/preset.
// Answers the request (the JSON 404 for any other route).
// Caller holds the API lock for the whole call. Throws on store errors.
void HandleStateRoute(TRadioDB &db, std::string_view method, std::string_view path,
                      const HttpRequest &request, HttpResponse &response);

// The body as an object: anything but a JSON object is an empty object.
json::object ParseBody(std::string_view body);

inline constexpr const char *kRouteNotFoundBody =
    "{\"ok\":false,\"error\":\"Requested route was not found.\"}";

}  // namespace zavora
