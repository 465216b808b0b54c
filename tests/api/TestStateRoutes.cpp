// What a state write needs, by the sections its body names.
#include "api/StateRoutes.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace zavora;

TEST(StateRoutes, SectionPermissions) {
  struct Case {
    const char *section;
    Permission expected;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"settings", Permission::kManageSettings},
           {" presets\t", Permission::kManageSettings},
           {"stations", Permission::kManageSettings},
           {"alarms", Permission::kCreateOrEdit},
           {"recordingSchedule", Permission::kCreateOrEdit},
           {"favorites", Permission::kCreateOrEdit},
           {"recent", Permission::kCreateOrEdit},
           {"customStations", Permission::kCreateOrEdit},
           {"Settings", Permission::kCreateOrEdit},  // another section to the store
           {"", Permission::kCreateOrEdit},
       })
    EXPECT_EQ(PermissionName(c.expected), PermissionName(SectionPermission(c.section))) << c.section;
}

// The sections are read as the write takes them: the "patch" object, else a
// named section with data, else the body itself.
TEST(StateRoutes, PutPermissionsFollowTheWrittenSections) {
  struct Case {
    const char *body;
    bool manage_settings;
  };
  for (const Case &c : std::initializer_list<Case>{
           {R"({"section":"settings","data":{}})", true},
           {R"({"section":" stations ","data":null})", true},
           {R"({"section":"settings"})", false},           // no data: nothing is written
           {R"({"section":7,"data":{},"settings":{}})", false},  // a section that is not a name writes nothing
           {R"({"patch":{"favorites":[],"presets":[]}})", true},
           {R"({"patch":{"favorites":[]},"settings":{}})", false},
           {R"({"patch":[],"settings":{}})", true},        // not an object: the body is the patch
           {R"({"recent":[],"settings":{},"presets":[]})", true},
           {R"({"recent":[],"alarms":[]})", false},
           {R"({})", false},
       }) {
    std::vector<Permission> permissions = PutPermissions(ParseBody(c.body));
    if (c.manage_settings) {
      ASSERT_EQ(1u, permissions.size()) << c.body;
      EXPECT_EQ(Permission::kManageSettings, permissions[0]) << c.body;
    } else {
      EXPECT_TRUE(permissions.empty()) << c.body;
    }
  }
}

// A settings write is everyone's while it names only personal settings.
TEST(StateRoutes, SettingsPermissionFollowsTheMembers) {
  struct Case {
    const char *body;
    Permission expected;
  };
  for (const Case &c : std::initializer_list<Case>{
           {R"({})", Permission::kAny},
           {R"({"theme":"dark","volume":0.5,"eqBands":[],"eqPreset":"flat","bassBoost":1})", Permission::kAny},
           {R"({"audioBufferMode":"low","autoReconnect":false,"defaultCountry":"KE","preset":"x","lastStationId":"y"})",
            Permission::kAny},
           {R"({"lanAccess":true})", Permission::kManageSettings},
           {R"({"volume":1,"catalogueSource":"http://x/"})", Permission::kManageSettings},
           {R"({"musicFolder":"/srv"})", Permission::kManageSettings},
           {R"({"Theme":"dark"})", Permission::kManageSettings},  // another member to the store
           {R"({"somethingNew":1})", Permission::kManageSettings},
       })
    EXPECT_EQ(PermissionName(c.expected), PermissionName(SettingsPermission(ParseBody(c.body)))) << c.body;
}
