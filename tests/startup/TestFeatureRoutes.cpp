#include "access/AccessRules.hpp"
#include "api/StateRoutes.hpp"
#include "common/Text.hpp"
#include "startup/Engine.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace zavora;

// The sync, business and update routes are all in the engine's table.
TEST(EngineRoutes, FeatureRoutesAreThere) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.Path() / "ui");
  Engine engine(dir.Path(), 19029);
  std::set<std::string> seen;
  for (const Route *route : engine.Routes().All()) {
    seen.insert(route->method + " " + route->path);
  }
  for (const char *expected :
       {"GET /api/zavora/sync/export", "POST /api/zavora/sync/import", "POST /api/zavora/sync/cloud-now",
        "GET /api/zavora/business-profile", "POST /api/zavora/business-profile", "GET /api/zavora/customers",
        "POST /api/zavora/customers", "DELETE /api/zavora/customers", "POST /api/zavora/support-ticket",
        "POST /api/zavora/provider-request", "POST /api/zavora/error-report", "POST /api/zavora/check-update",
        "POST /api/zavora/restart-update"})
    EXPECT_EQ(1u, seen.count(expected)) << expected;
}

// A state write of the listener's sections needs what the listener's own
// routes for them need, and one of the settings what the settings route needs.
TEST(EngineRoutes, SectionWritesNeedWhatTheirOwnRoutesNeed) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.Path() / "ui");
  Engine engine(dir.Path(), 19029);
  auto permission_of = [&](const char *method, const char *path) {
    const Route *route = engine.Routes().Find(method, path);
    EXPECT_NE(nullptr, route) << path;
    return route ? PermissionName(route->permission) : std::string_view();
  };
  EXPECT_EQ(permission_of("POST", "/api/alarms"), PermissionName(SectionPermission("alarms")));
  EXPECT_EQ(permission_of("POST", "/api/recordings/schedule"), PermissionName(SectionPermission("recordingSchedule")));
  // The settings route asks more by what its body names (SettingsPermission);
  // a listening preset writes only personal settings.
  EXPECT_EQ(permission_of("POST", "/api/settings"), PermissionName(Permission::kAny));
  EXPECT_EQ(permission_of("POST", "/api/preset"), PermissionName(Permission::kAny));
  EXPECT_EQ(permission_of("POST", "/api/stations/catalogue/refresh"), PermissionName(SectionPermission("stations")));
}
