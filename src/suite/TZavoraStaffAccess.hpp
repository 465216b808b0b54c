#pragma once

#include "common/Json.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/SuiteRouteTable.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zavora {

// Staff accounts, roles and the access gate over the whole local API.
//
// The document lives in zavora_rbac.json and is loaded afresh by every
// operation, so a hand edit takes effect at the next request. Sign-in tokens
// ("ZVRSESS-" + 24 hex digits from the cryptographic random source) live in
// memory only, for the life of this object, and end at sign-out; a token of
// a suspended or deleted user signs nobody in.
//
// Threads: the gate and the routes run on API connection threads. Each
// holds the manager lock from loading the document until it is saved and
// the token table changed; the token table is guarded by that lock.
class TZavoraStaffAccess {
 public:
  struct GateAnswer {
    int status;
    std::string body;
  };

  explicit TZavoraStaffAccess(SuiteCore &core);
  TZavoraStaffAccess(const TZavoraStaffAccess &) = delete;
  TZavoraStaffAccess &operator=(const TZavoraStaffAccess &) = delete;

  // Adds "/api/zavora/rbac/config", "login", "logout", "save" and "audit".
  void AddRoutes(SuiteRouteTable &routes);

  // The access gate, for every request the suite entry sees: an answer (401
  // or 403 with its JSON body) refuses the request; nullopt lets it through.
  // Takes the manager lock.
  std::optional<GateAnswer> Gate(SuiteRequest &request);

 private:
  void Config(SuiteRequest &request, SuiteReply &reply);
  void Login(SuiteRequest &request, SuiteReply &reply);
  void Logout(SuiteRequest &request, SuiteReply &reply);
  void Save(SuiteRequest &request, SuiteReply &reply);
  void Audit(SuiteRequest &request, SuiteReply &reply);

  // Caller holds the manager lock for the four below.
  json::object LoadDocument() const;
  void SaveDocument(const json::object &document) const;
  // The active user the token signs in, or nullptr. Points into `document`.
  const json::object *UserForToken(const json::object &document, std::string_view token) const;
  std::string IssueToken(const std::string &user_id);
  json::object ConfigView(const json::object &document, std::string_view token) const;

  SuiteCore &core_;
  std::map<std::string, std::string> tokens_;  // upper-case token -> user id; guarded by the manager lock
};

}  // namespace zavora
