// The access gate's rules as pure functions: the permission of a method and
// path, the sign-in a request without a token needs, and the decision for a
// signed-in staff member.
#include "access/AccessRules.hpp"
#include "access/StaffAccessDocument.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace zavora;

namespace {

using P = Permission;
using D = GateDecision;

// Checks RulePermission row by row. The groups follow the order in which rules take precedence: a
// DELETE on a settings or export path expects kDelete, and a settings path expects kManageSettings
// whatever the method, before the write rule.
TEST(AccessRules, RulePermissionByMethodAndPath) {
  struct Case {
    const char *method, *path;
    Permission expected;
  };
  // Exactness and case matter in this table. /api/state is open but /api/state/ is a write,
  // /API/settings falls outside /api/ and is open, and the fragment Status does not match status.
  for (const Case &c : std::initializer_list<Case>{
           // Outside "/api/", the exempt paths and OPTIONS are never gated.
           {"POST", "/index.html", P::kOpen},
           {"DELETE", "/API/settings", P::kOpen},
           {"POST", "/api", P::kOpen},
           {"POST", "/api/state", P::kOpen},
           {"POST", "/api/zavora/rbac/save", P::kOpen},
           {"DELETE", "/api/zavora/error-report", P::kOpen},
           {"OPTIONS", "/api/settings", P::kOpen},
           {"POST", "/api/state/", P::kCreateOrEdit},  // exempt paths are exact
           // DELETE comes before the settings and export paths.
           {"DELETE", "/api/settings", P::kDelete},
           {"DELETE", "/api/zavora/sync/export", P::kDelete},
           {"DELETE", "/api/media/file/a.mp3", P::kDelete},
           // Settings paths, whatever the method; the business profile except for GET.
           {"GET", "/api/settings", P::kManageSettings},
           {"POST", "/api/preset", P::kManageSettings},
           {"GET", "/api/zavora/backup/run-now", P::kManageSettings},
           {"PATCH", "/api/zavora/backup/restore", P::kManageSettings},
           {"GET", "/api/zavora/business-profile", P::kAny},
           {"POST", "/api/zavora/business-profile", P::kManageSettings},
           {"POST", "/api/settings/x", P::kCreateOrEdit},
           // The catalogue refresh replaces the catalogue; queued sync actions
           // are discarded by who may apply them.
           {"POST", "/api/stations/catalogue/refresh", P::kManageSettings},
           {"POST", "/api/zavora/sync/inbox/discard", P::kManageSettings},
           {"GET", "/api/zavora/sync/inbox", P::kAny},
           // Export paths.
           {"GET", "/api/zavora/backup/download", P::kExport},
           {"POST", "/api/export-reports", P::kExport},
           {"GET", "/api/zavora/sync/export", P::kExport},
           // A POST or PUT writes unless a reading fragment appears anywhere in its path.
           {"POST", "/api/state/put", P::kCreateOrEdit},
           {"PUT", "/api/zavora/customers", P::kCreateOrEdit},
           {"POST", "/api/zavora/receipt-view", P::kAny},
           {"POST", "/api/media/preview", P::kAny},
           {"POST", "/api/zavora/backup/status", P::kAny},
           {"POST", "/api/media/scan-folder", P::kAny},
           {"POST", "/api/zavora/check-update", P::kAny},
           {"POST", "/api/zavora/pay/verify", P::kAny},
           {"POST", "/api/zavora/open-url", P::kAny},
           {"POST", "/api/zavora/notify", P::kAny},
           {"POST", "/api/zavora/notify-later", P::kAny},
           {"POST", "/api/zavora/Status", P::kCreateOrEdit},  // fragments are case-sensitive
           // Other methods read.
           {"GET", "/api/media/files", P::kAny},
           {"HEAD", "/api/state/put", P::kAny},
           {"PATCH", "/api/zavora/customers", P::kAny},
       }) {
    // Compares by PermissionName so that a failure prints readable names. The streamed method and
    // path identify the failing row, and the loop goes on to the remaining rows.
    EXPECT_EQ(PermissionName(c.expected), PermissionName(RulePermission(c.method, c.path)))
        << c.method << " " << c.path;
  }
}

// The rows expect sign-in for HEAD, POST and DELETE alike. For GET they expect it only on the
// exact backup-status and sync-export paths: /api/zavora/backup and /api/zavora/sync/export/x need
// none.
TEST(AccessRules, SignInRequiredForEveryChangeAndForBackupOrExportReads) {
  struct Case {
    const char *method, *path;
    bool required;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"GET", "/api/settings", false},
           {"GET", "/api/zavora/backup", false},
           {"GET", "/api/zavora/backup/status", true},
           {"GET", "/api/zavora/sync/export", true},
           {"GET", "/api/zavora/sync/export/x", false},
           {"HEAD", "/api/state", true},
           {"POST", "/api/zavora/notify", true},
           {"DELETE", "/api/media/file/a", true},
       }) {
    EXPECT_EQ(c.required, SignInRequired(c.method, c.path)) << c.method << " " << c.path;
  }
}

// Feeds DecideAccess the default staff document, users given as JSON objects with an id and a
// roleId, and the permission that RulePermission gives for each row's method and path.
TEST(AccessRules, DecideAccessByRoleAndPermission) {
  json::object document = DefaultStaffAccessDocument("2024-01-01 00:00:00");
  // Every row below is checked with the gate switched on.
  document["enabled"] = true;
  const json::object cashier{{"id", "c"}, {"roleId", "cashier"}};
  const json::object viewer{{"id", "v"}, {"roleId", "VIEWER"}};
  const json::object accountant{{"id", "a"}, {"roleId", "accountant"}};
  const json::object manager{{"id", "m"}, {"roleId", "manager"}};
  // The rows expect role ids to match in any case: Admin passes a delete, as admin does.
  const json::object owner{{"id", "o"}, {"roleId", "Admin"}};
  // An inactive user: the rows expect a settings write to be restricted and a read to pass, even
  // though the role is admin.
  const json::object suspended_owner{{"id", "s"}, {"roleId", "admin"}, {"active", false}};
  // With useCustomPermissions, the actions object replaces the role's actions. canDelete alone
  // lets this viewer delete, while a create is still read-only.
  const json::object custom_viewer{{"id", "cv"},
                                   {"roleId", "viewer"},
                                   {"useCustomPermissions", true},
                                   {"actions", json::object{{"canDelete", true}}}};
  struct Case {
    const char *label;
    const json::object *user;
    const char *method, *path;
    GateDecision expected;
  };
  // Rows with a null user go through the sign-in rule instead of a role. Open paths, settings
  // reads and plain reads pass, while a write or a backup-status read gets kSignInRequired.
  for (const Case &c : std::initializer_list<Case>{
           {"open path, nobody", nullptr, "POST", "/api/zavora/rbac/login", D::kPass},
           {"settings read, nobody", nullptr, "GET", "/api/settings", D::kPass},
           {"plain read, nobody", nullptr, "GET", "/api/media/files", D::kPass},
           {"write, nobody", nullptr, "POST", "/api/state/put", D::kSignInRequired},
           {"backup read, nobody", nullptr, "GET", "/api/zavora/backup/status", D::kSignInRequired},
           {"cashier writes", &cashier, "POST", "/api/zavora/customers", D::kPass},
           {"cashier settings", &cashier, "POST", "/api/settings", D::kRestricted},
           {"cashier deletes", &cashier, "DELETE", "/api/zavora/customers", D::kRestricted},
           {"cashier exports", &cashier, "GET", "/api/zavora/backup/download", D::kExportDenied},
           {"viewer writes", &viewer, "POST", "/api/zavora/customers", D::kReadOnly},
           {"viewer previews", &viewer, "POST", "/api/media/preview", D::kPass},
           {"accountant exports", &accountant, "GET", "/api/zavora/sync/export", D::kPass},
           {"accountant writes", &accountant, "POST", "/api/state/put", D::kReadOnly},
           {"manager deletes", &manager, "DELETE", "/api/media/file/x", D::kRestricted},
           {"manager settings", &manager, "POST", "/api/preset", D::kRestricted},
           {"owner, any case", &owner, "DELETE", "/api/media/file/x", D::kPass},
           {"owner settings", &owner, "POST", "/api/zavora/backup/restore", D::kPass},
           {"suspended owner", &suspended_owner, "POST", "/api/settings", D::kRestricted},
           {"suspended owner reads", &suspended_owner, "GET", "/api/state", D::kPass},
           {"custom actions replace the role's", &custom_viewer, "DELETE", "/api/x", D::kPass},
           {"custom actions lack create", &custom_viewer, "POST", "/api/x", D::kReadOnly},
       }) {
    // Both sides are cast to int so that gtest can print them; the label names the row that
    // failed.
    EXPECT_EQ(int(c.expected),
              int(DecideAccess(document, c.user, c.method, c.path, RulePermission(c.method, c.path))))
        << c.label;
  }

  // Without the roles, only the "admin" role id grants anything.
  document["roles"] = json::array();
  // With an empty roles array, the admin role id still passes a delete, while cashier, whose role
  // definition is gone, gets read-only for a create.
  EXPECT_EQ(int(D::kPass), int(DecideAccess(document, &owner, "DELETE", "/api/x", P::kDelete)));
  EXPECT_EQ(int(D::kReadOnly), int(DecideAccess(document, &cashier, "POST", "/api/x", P::kCreateOrEdit)));
}

}  // namespace
