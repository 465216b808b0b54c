/*
 * Drives the three header readers through tables of raw header text and the answer each must give,
 * streaming the header into any failure message. AcceptsGzip weighs gzip and the wildcard by their
 * q-values, PrefersMinimalReturn reads the return preference, and IfNoneMatchMatches compares
 * entity tags weakly.
 */
#include "common/HttpMessage.hpp"

#include <gtest/gtest.h>

using namespace zavora;

TEST(HttpMessage, AcceptEncodingTable) {
  struct Case {
    const char *header;
    bool gzip;
  };
  // A q of zero in any spelling, a q above 1 or an unreadable q turns gzip off. A zero on gzip or
  // on the wildcard wins whatever their order, and only the whole token counts.
  for (const Case &c : std::initializer_list<Case>{
           {"", false},
           {"gzip", true},
           {"GZip", true},
           {"x-gzip", true},
           {"gzip, deflate, br", true},
           {"deflate, br", false},
           {"identity", false},
           {"gzip;q=0", false},
           {"gzip; q=0.000", false},
           {"gzip;q=0.001", true},
           {"gzip;q=1.0", true},
           {"gzip;q=2", false},
           {"gzip;q=abc", false},
           {"*", true},
           {"*;q=0", false},
           {"*, gzip;q=0", false},
           {"gzip;q=0, *", false},
           {"br;q=1, gzip;q=0.5", true},
           {" , ,gzip , ", true},
           {"gzipped", false},
       })
    EXPECT_EQ(c.gzip, AcceptsGzip(c.header)) << c.header;
}

TEST(HttpMessage, PreferTable) {
  struct Case {
    const char *header;
    bool minimal;
  };
  // Names and values match ignoring case, blanks and quotes, and parameters after a semicolon are
  // ignored.
  for (const Case &c : std::initializer_list<Case>{
           {"", false},
           {"return=minimal", true},
           {"Return = \"minimal\"", true},
           {"respond-async, return=minimal; foo=bar", true},
           {"return=representation", false},
           {"return=representation, return=minimal", false},  // the first one counts
           {"return", false},
           {"minimal", false},
           {"handling=lenient", false},
       })
    EXPECT_EQ(c.minimal, PrefersMinimalReturn(c.header)) << c.header;
}

TEST(HttpMessage, IfNoneMatchTable) {
  const char *etag = "W/\"abc\"";
  struct Case {
    const char *header;
    bool match;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"", false},
           {"*", true},
           {"W/\"abc\"", true},
           {"\"abc\"", true},  // weak comparison
           {"\"x\", W/\"abc\"", true},
           {"\"abcd\"", false},
           {"abc", false},
       })
    EXPECT_EQ(c.match, IfNoneMatchMatches(c.header, etag)) << c.header;
  // An empty entity tag matches nothing, not even the wildcard.
  EXPECT_FALSE(IfNoneMatchMatches("*", ""));
}
