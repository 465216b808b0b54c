#include "common/RouteTable.hpp"

#include "common/Text.hpp"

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
  auto key = std::make_pair(method, path);
  if (exact_index_.count(key)) throw std::logic_error("Route added twice: " + method + " " + path);
  exact_index_.emplace(std::move(key), exact_.size());
  exact_.push_back(Route{std::move(method), std::move(path), false, permission, std::move(handler)});
}

void RouteTable::AddPrefix(std::string method, std::string prefix, Permission permission, RouteHandler handler) {
  prefixes_.push_back(Route{std::move(method), std::move(prefix), true, permission, std::move(handler)});
}

void RouteTable::SetFallback(std::string method, Fallback fallback) {
  fallback_method_ = std::move(method);
  fallback_ = std::move(fallback);
}

bool RouteTable::RunFallback(std::string_view method, const HttpRequest &request, HttpResponse &response) const {
  return fallback_ && method == fallback_method_ && fallback_(request, response);
}

void RouteTable::SetNotFound(std::string prefix, std::string message) {
  not_found_.emplace_back(std::move(prefix), std::move(message));
}

const std::string &RouteTable::NotFoundMessage(std::string_view path) const {
  static const std::string kDefault(kRouteNotFoundMessage);
  const std::string *best = &kDefault;
  size_t best_length = 0;
  for (const auto &[prefix, message] : not_found_) {
    if (prefix.size() >= best_length && StartsWith(path, prefix)) {
      best = &message;
      best_length = prefix.size();
    }
  }
  return *best;
}

const Route *RouteTable::Find(std::string_view method, std::string_view path) const {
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
  Route route{UpperAscii(request.method), request.path, false, permission, {}};
  return gate->Refuse(request, route.method, &route, response);
}

void Dispatch(const RouteTable &routes, AccessGate *gate, const HttpRequest &request, HttpResponse &response) {
  const std::string method = UpperAscii(request.method);
  const Route *route = routes.Find(method, request.path.empty() ? std::string_view("/") : request.path);
  try {
    if (gate && gate->Refuse(request, method, route, response)) return;
    if (!route) {
      if (routes.RunFallback(method, request, response)) return;
      return SendError(response, 404, routes.NotFoundMessage(request.path));
    }
    route->handler(request, response);
  } catch (...) {
    SendFailure(request, response);
  }
}

}  // namespace zavora
