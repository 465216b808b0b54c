// The update channel's forms, which the engine and zavora-cloud both speak:
// which texts are versions, their order, and the exact bytes a signature
// covers (a change here breaks every release signed before it).
#include "common/UpdateChannel.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace zavora;

TEST(UpdateChannel, Versions) {
  struct Case {
    const char *version;
    bool acceptable;
  };
  // An acceptable version is an optional single v or V, then one to three dot-separated numbers of
  // at most nine digits each. An empty part, a suffix, a blank, a newline or any other character
  // makes it unacceptable.
  for (const Case &c : std::initializer_list<Case>{{"1.2.0", true},
                                                   {"v2", true},
                                                   {"V10.20", true},
                                                   {"123456789.1.1", true},
                                                   {"1234567890.1.1", false},
                                                   {"1.2.3.4", false},
                                                   {"1..2", false},
                                                   {"1.2.", false},
                                                   {"", false},
                                                   {"v", false},
                                                   {"vv1.2", false},
                                                   {"1.2.0-beta", false},
                                                   {"../../../etc/passwd", false},
                                                   {"1.2/../../x", false},
                                                   {" 1.2", false},
                                                   {"1.2\n", false}})
    EXPECT_EQ(c.acceptable, IsAcceptableVersion(c.version)) << c.version;

  struct Order {
    const char *a, *b;
    int sign;
  };
  // Parts compare as numbers, so 1.10.0 is newer than 1.9.9. Missing parts count as zero, the v
  // prefix is ignored, and a non-numeric part compares like zero, as x.1 against 0.1 shows.
  for (const Order &o : std::initializer_list<Order>{{"1.10.0", "1.9.9", 1},
                                                     {"1.2", "1.2.0", 0},
                                                     {"v1.2.0", "1.2.0", 0},
                                                     {"1.2.0", "1.2.1", -1},
                                                     {"2", "1.99.99", 1},
                                                     {"x.1", "0.1", 0}}) {
    int result = CompareVersions(o.a, o.b);
    // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ(o.sign, (result > 0) - (result < 0)) << o.a << " vs " << o.b;
  }
}

TEST(UpdateChannel, SignedMessagesAreTheseBytes) {
  // This mixed-case hash must appear lowercased in both signed messages.
  const std::string sha = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
  const std::string lower = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  // The shell message is the prefix and the hash joined by a bar. The binary message puts the app
  // name, platform and version between them, in that order.
  EXPECT_EQ("ZVRUPDATE|" + lower, ShellSignedMessage(sha));
  EXPECT_EQ("ZVRUPDATE|zavora-radio|linux-x64|1.3.0|" + lower,
            BinarySignedMessage("zavora-radio", "linux-x64", "1.3.0", sha));
}
