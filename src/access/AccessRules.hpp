#pragma once

#include "common/Json.hpp"
#include "common/RouteTable.hpp"

#include <string_view>

// The access gate's rules as pure functions: which permission a method and
// path need, whether a request without a sign-in may pass, and the decision
// for a signed-in staff member. The gate (TZavoraStaffAccess) loads the
// document and the token's user and answers by these.
namespace zavora {

// The permission the gate's table gives a method (upper case) and path: open
// outside "/api/", for the status and sign-in paths and for OPTIONS; delete
// for DELETE; manage-settings for the settings paths; export for the export
// paths; create-or-edit for a POST or PUT whose path has no reading fragment
// ("-view", "preview", "status", "scan", ...); any signed-in member otherwise.
// A route's own permission is the one the gate applies; this rule decides
// only for a path that no route serves.
Permission RulePermission(std::string_view method, std::string_view path) noexcept;

// Whether a request that signs nobody in is refused (401) once staff access
// is on: every method but GET, and GETs of the backup folder and the export.
bool SignInRequired(std::string_view method, std::string_view path) noexcept;

enum class GateDecision {
  kPass,
  kSignInRequired,  // 401
  kRestricted,      // 403, "restricted by your administrator"
  kExportDenied,    // 403, "export or download"
  kReadOnly,        // 403, "read-only access"
};

// The decision for a request with staff access on. `user` is the member the
// token signs in (nullptr for none); `permission` the route's.
GateDecision DecideAccess(const json::object &document, const json::object *user, std::string_view method,
                          std::string_view path, Permission permission);

}  // namespace zavora
