#include "suite/ServiceAddress.hpp"

#include <gtest/gtest.h>

using namespace zavora;

namespace {

constexpr const char *kBuiltIn = "https://suite.example";

}  // namespace

TEST(ServiceAddress, EnvironmentThenSettingThenBuiltIn) {
  struct Case {
    const char *environment, *setting;
    const char *base, *shown;
    ServiceAddressSource source;
  };
  const Case cases[] = {
      {"", "", "https://suite.example", "https://suite.example", ServiceAddressSource::kBuiltIn},
      {"  ", " https://cloud.shop.example/ ", "https://cloud.shop.example", "https://cloud.shop.example/",
       ServiceAddressSource::kSetting},
      // Every trailing "/" of the setting goes, so that no path starts "//".
      {"", "http://10.0.0.5:8790/zavora//", "http://10.0.0.5:8790/zavora", "http://10.0.0.5:8790/zavora//",
       ServiceAddressSource::kSetting},
      // The variable wins, one trailing separator removed as it always was.
      {"http://127.0.0.1:9/", "https://cloud.shop.example", "http://127.0.0.1:9", "http://127.0.0.1:9/",
       ServiceAddressSource::kEnvironment},
      {"http://127.0.0.1:9\\", "", "http://127.0.0.1:9", "http://127.0.0.1:9\\", ServiceAddressSource::kEnvironment},
      // A user name and password in the variable reach the service, never a screen.
      {"https://me:secret@cloud.example/x", "", "https://me:secret@cloud.example/x", "https://cloud.example/x",
       ServiceAddressSource::kEnvironment},
  };
  for (const Case &c : cases) {
    ServiceAddress address = ChooseServiceAddress(c.environment, c.setting, kBuiltIn);
    EXPECT_EQ(c.base, address.base) << c.environment << " / " << c.setting;
    EXPECT_EQ(c.shown, address.shown) << c.environment << " / " << c.setting;
    EXPECT_EQ(c.source, address.source) << c.environment << " / " << c.setting;
  }
  EXPECT_EQ("setting", ServiceAddressSourceName(ServiceAddressSource::kSetting));
  EXPECT_EQ("built-in", ServiceAddressSourceName(ServiceAddressSource::kBuiltIn));
}

TEST(ServiceAddress, OnlyPlainWebAddressesMayBeSet) {
  for (const char *good : {"", "   ", "https://cloud.shop.example", "HTTP://127.0.0.1:8790/", "http://[::1]:8790",
                           "https://cloud.example/zavora/", "http://zavora-cloud:65535"}) {
    EXPECT_EQ("", CloudServiceUrlProblem(good)) << good;
  }
  struct Bad {
    const char *url;
    const char *says;  // a fragment of the message
  };
  const Bad bad[] = {
      {"cloud.shop.example", "http:// or https://"},
      {"ftp://cloud.example", "http:// or https://"},
      {"javascript:alert(1)", "http:// or https://"},
      {"https://user:pass@cloud.example", "user name and password"},
      {"https://token@cloud.example/x", "user name and password"},
      {"https://cloud.example/?key=1", "query"},
      {"https://cloud.example/#top", "fragment"},
      {"https://cloud example", "blank"},
      {"https://cloud.example/\"x", "blank or a character"},
      {"https://cl\xC3\xB6ud.example", "blank or a character"},
      {"https://", "host name"},
      {"https://:8790", "host name"},
      {"https://[zz]:80", "host name"},
      {"https://cloud.example:0", "port"},
      {"https://cloud.example:65536", "port"},
      {"https://cloud.example:80x", "port"},
      {"https://cloud.example:", "port"},
  };
  for (const Bad &b : bad) {
    std::string problem = CloudServiceUrlProblem(b.url);
    EXPECT_NE(std::string::npos, problem.find(b.says)) << b.url << " -> " << problem;
  }
  EXPECT_NE("", CloudServiceUrlProblem("https://cloud.example/" + std::string(3000, 'a')));
}
