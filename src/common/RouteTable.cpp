/*
 * Keeps the engine's routes and runs each request through them. Exact routes sit in a vector, with
 * a map from (method, path) to their position for lookup. Prefix routes are scanned in the order
 * they were added. Admit runs on a request's head before any body is read, and Dispatch runs on
 * the whole request. Both upper-case the method, treat an empty path as "/", and let the gate
 * decide before a handler runs. Anything thrown on the way becomes a JSON 500.
 */
#include "common/RouteTable.hpp"

#include "common/Text.hpp"

#include <optional>
#include <stdexcept>

namespace zavora {

std::string_view PermissionName(Permission permission) noexcept {
  switch (permission) {
    case Permission::kOpen: return "open";
    case Permission::kAny: return "any";
    case Permission::kCreateOrEdit: return "create-or-edit";
    case Permission::kDelete: return "delete";
    case Permission::kManageSettings: return "manage-settings";
    case Permission::kExport: return "export";
  }
  return "unknown";
}

void RouteTable::Add(std::string method, std::string path, Permission permission, RouteHandler handler) {
  // The key is copied here because `method` and `path` are moved into the Route further down.
  auto key = std::make_pair(method, path);
  if (exact_index_.count(key)) throw std::logic_error("Route added twice: " + method + " " + path);
  // The index stored is exact_.size() before the push, which is the new route's position.
  // Positions stay right because exact_ is only appended to.
  exact_index_.emplace(std::move(key), exact_.size());
  exact_.push_back(Route{std::move(method), std::move(path), false, permission, std::move(handler)});
}

void RouteTable::AddPrefix(std::string method, std::string prefix, Permission permission, RouteHandler handler) {
  // Duplicates are not checked. Find and SetPrefixMaxBody both take the first match, so an earlier
  // prefix route with the same method hides a later one.
  prefixes_.push_back(Route{std::move(method), std::move(prefix), true, permission, std::move(handler)});
}

void RouteTable::SetMaxBody(std::string_view method, std::string_view path, std::uint64_t bytes,
                            LargeBody large_body) {
  auto found = exact_index_.find(std::make_pair(std::string(method), std::string(path)));
  if (found == exact_index_.end())
    throw std::logic_error("Body limit for a route that was not added: " + std::string(method) + " " + std::string(path));
  exact_[found->second].max_body = bytes;
  exact_[found->second].large_body = large_body;
}

void RouteTable::SetPrefixMaxBody(std::string_view method, std::string_view prefix, std::uint64_t bytes,
                                  LargeBody large_body) {
  // Matches the method and prefix strings exactly as they were added. The first such route gets
  // the limit.
  for (Route &route : prefixes_) {
    if (route.method == method && route.path == prefix) {
      route.max_body = bytes;
      route.large_body = large_body;
      return;
    }
  }
  throw std::logic_error("Body limit for a prefix route that was not added: " + std::string(method) + " " +
                         std::string(prefix));
}

// A second call replaces the first, since a table has one fallback.
void RouteTable::SetFallback(std::string method, Fallback fallback) {
  fallback_method_ = std::move(method);
  fallback_ = std::move(fallback);
}

bool RouteTable::RunFallback(std::string_view method, const HttpRequest &request, HttpResponse &response) const {
  // An unset fallback is never called. The method is compared exactly, and Dispatch passes it in
  // upper case.
  return fallback_ && method == fallback_method_ && fallback_(request, response);
}

void RouteTable::SetNotFound(std::string prefix, std::string message) {
  not_found_.emplace_back(std::move(prefix), std::move(message));
}

const std::string &RouteTable::NotFoundMessage(std::string_view path) const {
  // Static, so the reference returned for the default outlives the call.
  static const std::string kDefault(kRouteNotFoundMessage);
  const std::string *best = &kDefault;
  size_t best_length = 0;
  for (const auto &[prefix, message] : not_found_) {
    // The longer matching prefix wins. For "/api/files/x" with "/api/" and "/api/files/" set, the
    // second wins. Because of `>=`, the later of two equal prefixes wins, and an empty prefix
    // matches every path.
    if (prefix.size() >= best_length && StartsWith(path, prefix)) {
      best = &message;
      best_length = prefix.size();
    }
  }
  return *best;
}

const Route *RouteTable::Find(std::string_view method, std::string_view path) const {
  // The request's own method is tried first, then "*", so a method-specific exact route beats a
  // wildcard one. Both exact lookups come before any prefix route.
  for (std::string_view any : {method, std::string_view("*")}) {
    auto exact = exact_index_.find(std::make_pair(std::string(any), std::string(path)));
    if (exact != exact_index_.end()) return &exact_[exact->second];
  }
  for (const Route &route : prefixes_)
    if ((route.method == "*" || route.method == method) && StartsWith(path, route.path)) return &route;
  return nullptr;
}

std::vector<const Route *> RouteTable::All() const {
  std::vector<const Route *> all;
  for (const Route &route : exact_) all.push_back(&route);
  for (const Route &route : prefixes_) all.push_back(&route);
  return all;
}

bool RefuseFor(AccessGate *gate, const HttpRequest &request, Permission permission, HttpResponse &response) {
  if (!gate) return false;
  // A stand-alone Route with no handler, so the gate judges the request by `permission`. The
  // pointer is only valid during the Refuse call.
  Route route{UpperAscii(request.method), request.path, false, permission, {}};
  return gate->Refuse(request, route.method, &route, response);
}

namespace {

const Route *FindFor(const RouteTable &routes, const std::string &method, const HttpRequest &request) {
  return routes.Find(method, request.path.empty() ? std::string_view("/") : request.path);
}

// Anything thrown while `request` is answered becomes a JSON 500 (logged by
// SendFailure); true when that happened.
template <typename Work>
bool AnswerThrown(const HttpRequest &request, HttpResponse &response, Work &&work) {
  try {
    work();
    return false;
  } catch (...) {
    SendFailure(request, response);
  }
  return true;
}

// Whether a body is coming: without one the request is complete as soon as
// its head is, and Dispatch asks the gate then.
bool BodyFollows(const HttpRequest &head) {
  // ParseInt trims blanks. A length of "0", or no length and no Transfer-Encoding, means no body.
  std::optional<std::int64_t> length = ParseInt(head.Header("Content-Length"));
  return (length && *length > 0) || !head.Header("Transfer-Encoding").empty();
}

}  // namespace

Admission Admit(const RouteTable &routes, AccessGate *gate, const HttpRequest &head, HttpResponse &response) {
  const std::string method = UpperAscii(head.method);
  const Route *route = FindFor(routes, method, head);
  Admission admission;
  // Without a route, the default limit applies.
  if (route) admission.max_body = route->max_body;
  if (AnswerThrown(head, response, [&] {
        // The gate is asked here only when a body is coming and it can judge from the head.
        // Otherwise Dispatch asks it after the body has arrived. A throw from the gate also counts
        // as a refusal, with the 500 already written.
        if (gate && BodyFollows(head) && gate->DecidesWithoutBody(head))
          admission.refused = gate->Refuse(head, method, route, response);
      }))
    admission.refused = true;
  return admission;
}

void Dispatch(const RouteTable &routes, AccessGate *gate, const HttpRequest &request, HttpResponse &response) {
  const std::string method = UpperAscii(request.method);
  const Route *route = FindFor(routes, method, request);
  AnswerThrown(request, response, [&] {
    // The gate comes before the fallback and the 404, so a path with no route may still get the
    // gate's refusal.
    if (gate && gate->Refuse(request, method, route, response)) return;
    if (!route) {
      if (routes.RunFallback(method, request, response)) return;
      return SendError(response, 404, routes.NotFoundMessage(request.path));
    }
    // A copy with the spooled body read into `body` and the spool dropped, so the handler sees the
    // body in one place only.
    if (request.spooled_body && route->large_body == LargeBody::kLoaded) {
      HttpRequest loaded = request;
      loaded.body = request.spooled_body->ReadAll();
      loaded.spooled_body.reset();
      return route->handler(loaded, response);
    }
    route->handler(request, response);
  });
}

}  // namespace zavora
