#pragma once

#include "cloud/CloudContext.hpp"
#include "common/RouteTable.hpp"

#include <map>
#include <mutex>

// The operator's JSON API under /api/admin/ and its sign-in. A request is the
// operator's when it carries "Authorization: Bearer TOKEN" with a token that
// `zavora-cloud admin-token` made (only its SHA-256 is stored), or the
// session cookie the console's sign-in set (HttpOnly, SameSite=Strict,
// kept in memory: a restart signs the console out). Lists show names, counts,
// sizes and times: never an archive, a state document, a hash or a passkey.
namespace zavora::cloud {

// A new operator token: "zct_" and 64 hex digits. Throws CryptoError.
std::string NewAdminToken();
// What the store keeps of a token.
std::string AdminTokenHash(std::string_view token);

class AdminRoutes {
 public:
  explicit AdminRoutes(CloudContext &context) : context_(context) {}

  void AddRoutes(RouteTable &routes);

 private:
  // True when the request is the operator's; answers 401 otherwise.
  bool Authorised(const HttpRequest &request, HttpResponse &response);
  void SignIn(const HttpRequest &request, HttpResponse &response);
  void SignOut(const HttpRequest &request, HttpResponse &response);
  void Vaults(HttpResponse &response);
  void Rooms(HttpResponse &response);
  void Releases(HttpResponse &response);
  void Tickets(const HttpRequest &request, HttpResponse &response);
  void MarkHandled(const HttpRequest &request, HttpResponse &response);

  // Sessions are kept in the store (SHA-256 of each cookie), so that the
  // console works through any instance.
  CloudContext &context_;
};

}  // namespace zavora::cloud
