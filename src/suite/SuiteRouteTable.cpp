/*
 * Keeps suite routes in two tiers: a map keyed by method and path, which is checked first, and a
 * list of folder prefixes tried in the order they were added.
 */
#include "suite/SuiteRouteTable.hpp"

#include "common/Text.hpp"

#include <stdexcept>

namespace zavora {

void SuiteRouteTable::Add(std::string method, std::string path, Handler handler) {
  auto key = std::make_pair(std::move(method), std::move(path));
  if (exact_.count(key)) throw std::logic_error("Route registered twice: " + key.first + " " + key.second);
  exact_.emplace(std::move(key), std::move(handler));
}

void SuiteRouteTable::AddFolder(std::string prefix, FolderHandler handler) {
  folders_.emplace_back(std::move(prefix), std::move(handler));
}

bool SuiteRouteTable::Dispatch(SuiteRequest &request, SuiteReply &reply) const {
  auto exact = exact_.find(std::make_pair(request.Method(), request.Path()));
  if (exact != exact_.end()) {
    exact->second(request, reply);
    return true;
  }
  for (const auto &[prefix, handler] : folders_)
    if (StartsWith(request.Path(), prefix) && handler(request, reply)) return true;
  return false;
}

}  // namespace zavora
