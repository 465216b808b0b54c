#include "media/Connectivity.hpp"

#include "support/ScopedEnv.hpp"

#include <gtest/gtest.h>

namespace zavora {
namespace {

// The names asked are the variable's, blanks and empty entries dropped; a
// computer is offline only when none of them resolves.
TEST(Connectivity, TheVariableNamesWhatIsLookedUp) {
  {
    test::ScopedEnv hosts("ZAVORA_ONLINE_CHECK_HOSTS", " first.invalid , ,localhost,");
    EXPECT_EQ((std::vector<std::string>{"first.invalid", "localhost"}), OnlineCheckHosts());
    EXPECT_FALSE(LooksOffline()) << "localhost resolves";
  }
  {
    test::ScopedEnv hosts("ZAVORA_ONLINE_CHECK_HOSTS", "one.invalid,two.invalid");
    EXPECT_TRUE(LooksOffline());
  }
  test::ScopedEnv unset("ZAVORA_ONLINE_CHECK_HOSTS", "");
  EXPECT_FALSE(OnlineCheckHosts().empty()) << "the defaults";
}

}  // namespace
}  // namespace zavora
