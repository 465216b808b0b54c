/*
 * Checks UrlDecode and QueryParam against tables of inputs and expected outputs, streaming the
 * input into any failure message.
 */
#include "common/Url.hpp"

#include <gtest/gtest.h>

using namespace zavora;

TEST(Url, DecodeTable) {
  struct Case {
    const char *in;
    std::string out;
  };
  // Plus becomes a space, and a percent sign without two hex digits after it stays literal, so
  // "%%41" keeps one percent sign and decodes the rest. Decoded bytes are not checked, so NUL and
  // non-UTF-8 bytes pass through.
  for (const Case &c : std::initializer_list<Case>{{"a+b", "a b"},
                                                   {"%41%2f", "A/"},
                                                   {"100%", "100%"},
                                                   {"%4", "%4"},
                                                   {"%zz1", "%zz1"},
                                                   {"%%41", "%A"},
                                                   {"%00x", std::string("\0x", 2)},
                                                   {"%C3%A9", "\xC3\xA9"},
                                                   {"%FF", "\xFF"}}) {
    EXPECT_EQ(c.out, UrlDecode(c.in)) << c.in;
  }
}

TEST(Url, QueryParamTable) {
  struct Case {
    const char *query, *name, *value;
  };
  // Names are decoded, trimmed and compared ignoring case, while values are decoded but kept as
  // they are. A missing name or a blank query gives an empty string.
  for (const Case &c : std::initializer_list<Case>{
           {"q=fm&limit=5", "limit", "5"},
           {"Q=fm", "q", "fm"},                  // names ignore case
           {"%20q%20=x", "q", "x"},              // decoded, trimmed names
           {"q&q=second", "q", "second"},        // a piece without "=" is skipped
           {"q=a=b", "q", "a=b"},                // value after the first "="
           {"q=+kiss+100+", "q", " kiss 100 "},  // blanks in values kept
           {"q=1&q=2", "q", "1"},                // first match wins
           {"  ", "q", ""},
           {"x=1", "q", ""}}) {
    EXPECT_EQ(c.value, QueryParam(c.query, c.name)) << c.query;
  }
}

