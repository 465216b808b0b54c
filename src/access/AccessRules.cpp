/*
 * Maps a method and path to the permission they need, then that permission and a signed-in member
 * (or none) to the gate's decision. RulePermission checks its tables in a fixed order, so a path
 * that fits several rules takes the first one that matches. SignInRequired decides only for
 * requests that sign nobody in. DecideAccess asks HasPermission, against the staff access
 * document, about each named flag.
 */
#include "access/AccessRules.hpp"

#include "access/StaffAccessDocument.hpp"
#include "common/Text.hpp"

#include <algorithm>
#include <array>

namespace zavora {

namespace {

// Paths the gate never looks at.
constexpr std::array<std::string_view, 10> kOpenPaths = {
    "/api/state",          "/api/zavora/info",         "/api/zavora/status",      "/api/zavora/sync/ping",
    "/api/zavora/error-report", "/api/zavora/rbac/config", "/api/zavora/rbac/login", "/api/zavora/rbac/logout",
    "/api/zavora/rbac/save", "/api/zavora/rbac/audit"};

// Paths that change settings, whatever the method. The catalogue refresh
// replaces the "stations" section, which only who may change settings writes.
constexpr std::array<std::string_view, 9> kSettingsPaths = {
    "/api/settings",          "/api/preset",
    "/api/zavora/integrations", "/api/zavora/backup/config",
    "/api/zavora/backup/restore", "/api/zavora/backup/run-now",
    "/api/stations/catalogue/refresh", "/api/zavora/sync/inbox/discard",
    "/api/zavora/cloud/test"};

// Export paths: the backup download, the reports export and the sync export; members who may
// manage settings pass these too.
constexpr std::array<std::string_view, 3> kExportPaths = {"/api/zavora/backup/download", "/api/export-reports",
                                                          "/api/zavora/sync/export"};

// Fragments that mark a POST or PUT as reading, not writing.
constexpr std::array<std::string_view, 8> kReadingFragments = {
    "-view", "preview", "status", "scan", "check-update", "verify", "/api/zavora/open-url", "/api/zavora/notify"};

// The whole path must equal a listed entry exactly and case-sensitively; any extra character, such
// as a trailing slash, makes it miss.
template <size_t N>
bool OneOf(std::string_view path, const std::array<std::string_view, N> &paths) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

Permission RulePermission(std::string_view method, std::string_view path) noexcept {
  // Order matters: the open checks come first, so OPTIONS on any path is open, and then DELETE
  // wins over the settings list, so DELETE /api/settings needs canDelete, not canManageSettings.
  if (!StartsWith(path, "/api/") || OneOf(path, kOpenPaths) || method == "OPTIONS") return Permission::kOpen;
  if (method == "DELETE") return Permission::kDelete;
  // Any member may read the business profile; only other methods on it need settings rights.
  if (OneOf(path, kSettingsPaths) || (path == "/api/zavora/business-profile" && method != "GET"))
    return Permission::kManageSettings;
  if (OneOf(path, kExportPaths)) return Permission::kExport;
  // Fragments match anywhere in the path: POST /api/zavora/update/check-update counts as reading
  // and passes any member, while POST /api/zavora/customers needs create or edit.
  if (method == "POST" || method == "PUT") {
    for (std::string_view fragment : kReadingFragments)
      if (Contains(path, fragment)) return Permission::kAny;
    return Permission::kCreateOrEdit;
  }
  // GET and every method not handled above, on a path no list names.
  return Permission::kAny;
}

bool SignInRequired(std::string_view method, std::string_view path) noexcept {
  // Anonymous GETs pass, except under the backup folder and for the sync export.
  return method != "GET" || StartsWith(path, "/api/zavora/backup/") || path == "/api/zavora/sync/export";
}

GateDecision DecideAccess(const json::object &document, const json::object *user, std::string_view method,
                          std::string_view path, Permission permission) {
  if (permission == Permission::kOpen) return GateDecision::kPass;
  // Without a user, only the sign-in rule decides and the permission goes unchecked: an anonymous
  // GET passes whatever permission its route names, unless SignInRequired says otherwise.
  if (!user) return SignInRequired(method, path) ? GateDecision::kSignInRequired : GateDecision::kPass;
  auto may = [&](std::string_view name) { return HasPermission(document, *user, name); };
  switch (permission) {
    case Permission::kOpen:
    case Permission::kAny: return GateDecision::kPass;
    case Permission::kDelete: return may("canDelete") ? GateDecision::kPass : GateDecision::kRestricted;
    case Permission::kManageSettings:
      return may("canManageSettings") ? GateDecision::kPass : GateDecision::kRestricted;
    case Permission::kExport:
      // Members who may manage settings may also export.
      return may("canExport") || may("canManageSettings") ? GateDecision::kPass : GateDecision::kExportDenied;
    case Permission::kCreateOrEdit:
      return may("canCreate") || may("canEdit") ? GateDecision::kPass : GateDecision::kReadOnly;
  }
  // Reached only for a permission value outside the cases listed above.
  return GateDecision::kRestricted;
}

}  // namespace zavora
