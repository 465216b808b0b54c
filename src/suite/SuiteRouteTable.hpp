#pragma once

#include "suite/SuiteRequest.hpp"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zavora {

// The routes under "/api/zavora/": exact method and path pairs, and folders
// (path prefixes) that one feature answers as a whole. Each feature of the
// suite adds its routes when the manager builds it; the table is filled
// before the first request and only read afterwards, so it needs no lock.
class SuiteRouteTable {
 public:
  using Handler = std::function<void(SuiteRequest &, SuiteReply &)>;
  // Answers a request under its folder; false when it serves no such route.
  using FolderHandler = std::function<bool(SuiteRequest &, SuiteReply &)>;

  // Throws std::logic_error when the pair is taken.
  void Add(std::string method, std::string path, Handler handler);
  // Every path that begins with `prefix` goes to `handler` first.
  void AddFolder(std::string prefix, FolderHandler handler);

  // Runs the route for the request; false when none serves it.
  bool Dispatch(SuiteRequest &request, SuiteReply &reply) const;

 private:
  std::map<std::pair<std::string, std::string>, Handler> exact_;
  std::vector<std::pair<std::string, FolderHandler>> folders_;
};

}  // namespace zavora
