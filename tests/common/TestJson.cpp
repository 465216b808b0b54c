/*
 * Pins down the JSON layer. ParseJson refuses what its writers could not give back, and the
 * writers keep member order and print numbers as JavaScript does. The typed readers and
 * ParseObjectOrEmpty turn wrong types and bad bodies into defaults instead of errors.
 */
#include "common/Json.hpp"

#include <gtest/gtest.h>

using namespace zavora;

TEST(Json, ParseRejectsWhatCannotBeWrittenBack) {
  // Numbers that overflow a double are refused while 1e300 parses; trailing text and an empty text
  // are refused as well.
  EXPECT_FALSE(ParseJson("1e400"));
  EXPECT_FALSE(ParseJson("[1, -1e999]"));
  EXPECT_FALSE(ParseJson("\"\xFF\""));  // invalid UTF-8
  EXPECT_FALSE(ParseJson("{\"a\":1} x"));
  EXPECT_FALSE(ParseJson(""));
  EXPECT_TRUE(ParseJson("1e300"));
}

TEST(Json, DeepNestingWithinTheBoundParses) {
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_TRUE(ParseJson(deep));
  // Ten levels past kMaxJsonDepth are refused, while the 100 levels above parse.
  std::string too_deep(kMaxJsonDepth + 10, '[');
  too_deep += std::string(kMaxJsonDepth + 10, ']');
  EXPECT_FALSE(ParseJson(too_deep));
}

TEST(Json, CompactOutputKeepsOrderAndWritesNumbersAsJavaScriptDoes) {
  auto value = ParseJson(R"({ "z" : 1, "a" : [1.5, 2.0, -0.25, 1e21, 12345678901234567890, true, null],
                              "s" : "q\"\u00e9\u0000" })");
  ASSERT_TRUE(value);
  // 2.0 is written as 2 and 1e21 as 1e+21, the 20-digit integer keeps every digit, and the NUL
  // stays escaped.
  EXPECT_EQ(R"({"z":1,"a":[1.5,2,-0.25,1e+21,12345678901234567890,true,null],"s":"q\"é\u0000"})",
            ToJson(*value));
}

TEST(Json, IndentedOutputMatchesReference) {
  auto value = ParseJson(R"({"ok":true,"list":[1,{"a":"b"},[]],"empty":{}})");
  ASSERT_TRUE(value);
  const char *expected =
      "{\r\n"
      "  \"ok\": true,\r\n"
      "  \"list\": [\r\n"
      "    1,\r\n"
      "    {\r\n"
      "      \"a\": \"b\"\r\n"
      "    },\r\n"
      "    []\r\n"
      "  ],\r\n"
      "  \"empty\": {}\r\n"
      "}";
  EXPECT_EQ(expected, ToIndentedJson(*value, 2, "\r\n"));
  // What is written parses back to the same value.
  EXPECT_EQ(*value, *ParseJson(ToIndentedJson(*value)));
}

TEST(Json, TypedReadsTreatOtherTypesAsMissing) {
  json::object o = ParseObjectOrEmpty(R"({"s":"x","n":5,"d":2.9,"b":true,"o":{},"a":[]})");
  EXPECT_EQ("x", JsonString(o, "s"));
  EXPECT_EQ("fallback", JsonString(o, "n", "fallback"));
  EXPECT_EQ(5, JsonInt(o, "n"));
  // A fraction is dropped, so 2.9 reads as 2; a string is another type and gives the fallback.
  EXPECT_EQ(2, JsonInt(o, "d"));
  EXPECT_EQ(7, JsonInt(o, "s", 7));
  EXPECT_TRUE(JsonBool(o, "b"));
  EXPECT_TRUE(JsonBool(o, "n", true));
  EXPECT_NE(nullptr, JsonObject(o, "o"));
  EXPECT_EQ(nullptr, JsonObject(o, "a"));
  EXPECT_NE(nullptr, JsonArray(o, "a"));
}

TEST(Json, BodiesThatAreNotObjectsBecomeEmptyObjects) {
  // Any text after the object, even a lone brace, empties the result, while surrounding whitespace
  // is accepted.
  for (const char *text : {"", "   ", "[1]", "\"x\"", "null", "{bad", "1e999", "{\"a\":1}{"})
    EXPECT_TRUE(ParseObjectOrEmpty(text).empty()) << text;
  EXPECT_EQ(1u, ParseObjectOrEmpty("  {\"a\":1}\n").size());
}
