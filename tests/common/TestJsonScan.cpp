/*
 * Holds the streaming JSON readers to the answers of the full parse. SpooledJsonString reads one
 * top-level string member from a SpooledBody, and JsonTopLevelScan keeps or streams chosen members
 * as it reads. IsJsonValue only validates, and RawTopLevelMembers gives each top-level value as it
 * was written. Each test compares them with ParseJson or ParseObjectOrEmpty over texts the parse
 * accepts and texts it refuses.
 */
#include "common/JsonScan.hpp"

#include "common/Json.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

using namespace zavora;

namespace {

// Writes text into a new spooled body under folder and hands it back read-only; the unique_ptr
// converts to the shared_ptr on return.
std::shared_ptr<const SpooledBody> Spool(const std::filesystem::path &folder, const std::string &text) {
  std::unique_ptr<SpooledBody> body = SpooledBody::Create(folder);
  body->Append(text);
  return body;
}

}  // namespace

// The scan of a spooled body reads a member as the parse of the whole text
// does, including texts the parse refuses.
TEST(JsonScan, ReadsAMemberAsTheWholeParseDoes) {
  test::TempDir dir;
  // Two members of 300 KiB each make one case far longer than the rest.
  const std::string big(300 * 1024, 'b');
  const std::string cases[] = {
      R"({"t":"abc"})",
      " \n {\"t\":\"a\",\"t\":\"b\"} \n",
      R"({"t":"a","t":5})",
      R"({"t":5,"t":"late"})",
      R"({"x":{"t":"inner"},"y":["t"]})",
      R"({"t":"\u00e9\n\"q\""})",
      R"({"t":"a"} x)",
      R"({"t":"a",})",
      R"(["t","a"])",
      R"({"t":"a","n":1e400})",
      R"({"t":"a")",
      "{\"t\":\"\xff\"}",
      "",
      "   ",
      "{\"t\":\"" + big + "\",\"u\":\"" + big + "\"}",
      "{\"t\":\"x\",\"deep\":" + std::string(600, '[') + std::string(600, ']') + "}",
      "{\"t\":\"x\",\"deep\":" + std::string(500, '[') + std::string(500, ']') + "}",
  };
  // Duplicate keys, a non-string value, a key found only in nested values, trailing text, bad
  // UTF-8 and depth on both sides of the bound must all give the same answer on both paths.
  for (const std::string &text : cases) {
    EXPECT_EQ(JsonString(ParseObjectOrEmpty(text), "t"), SpooledJsonString(*Spool(dir.Path(), text), "t"))
        << text.substr(0, 80);
  }
}

TEST(JsonScan, HandsOneOccurrenceOnInPiecesAndKeepsTheRest) {
  test::TempDir dir;
  std::string data(500 * 1024, '\0');
  // A repeating alphabet fills the 500 KiB value, so pieces dropped or joined out of order would
  // not equal data.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('A' + i % 26);
  auto body = Spool(dir.Path(), "{\"data\":\"first\",\"name\":\"a.mp3\",\"data\":\"" + data + "\",\"n\":[1]}");

  JsonTopLevelScan scan;
  // The later check on Member("name").text shows that this member's text is kept.
  scan.Watch("name", true);
  std::string streamed;
  int pieces = 0;
  // The 2 selects the second occurrence of data, the long one; the short first value is neither
  // streamed nor kept.
  scan.Stream("data", 2, [&](std::string_view piece) {
    streamed.append(piece);
    ++pieces;
  });
  ASSERT_TRUE(scan.Scan(body->Reader()));
  EXPECT_EQ(data, streamed);
  // More than one piece shows the value arrived in parts, not as one block.
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(2u, scan.Member("data").count);
  EXPECT_TRUE(scan.Member("data").last_is_string);
  EXPECT_EQ("", scan.Member("data").text);  // streamed, or not kept
  EXPECT_EQ("a.mp3", scan.Member("name").text);
  // A member that never appears reports a count of zero instead of failing.
  EXPECT_EQ(0u, scan.Member("absent").count);
}

// The check without a value accepts exactly the texts the parse accepts.
TEST(JsonScan, ChecksAValueAsTheParseDoes) {
  const std::string cases[] = {
      "[]", "{}", "null", "\"text\"", "12", "-0.5e3", " [1, 2]\n", "\t{\"a\":[true,false,null]}\r\n",
      "[1,]", "{\"a\":1,}", "[1] [2]", "[1] x", "", "  ", "[", "\"open", "tru", "01", "[1e400]", "-1e999",
      "\"\xff\"", "\"\xc3\xa9\"", "[1]\f", "// c\n[1]", "[/* c */1]", "\"a\"\"b\"",
      std::string(500, '[') + std::string(500, ']'), std::string(600, '[') + std::string(600, ']'),
      "[\"" + std::string(200000, 'x') + "\"]",
  };
  // Comments, a form feed, leading zeros, trailing commas, overflowing numbers and both depths are
  // included; whichever way the parse decides, IsJsonValue must agree.
  for (const std::string &text : cases)
    EXPECT_EQ(ParseJson(text).has_value(), IsJsonValue(text)) << text.substr(0, 60);
}

// The raw text of a member is the value the parse keeps, as it was written.
TEST(JsonScan, RawTopLevelMembersAreTheParsedValuesAsSent) {
  struct Case {
    std::string text;
    std::optional<std::string> raw;
  };
  for (const Case &c : std::initializer_list<Case>{
           {R"({"a":1,"s":{"x":[1,2,{"}":"]"}]},"b":"s"})", R"({"x":[1,2,{"}":"]"}]})"},
           {" { \"s\" : [ 1 , \"\\\"]\" ] , \"t\" : true } ", R"([ 1 , "\"]" ])"},
           {R"({"s":{"old":1},"s":{"new":2}})", R"({"new":2})"},
           {R"({"s":-1.5e3})", "-1.5e3"},
           {R"({"s":null,"z":{}})", "null"},
           {R"({"x":{"s":1}})", std::nullopt},
           {R"({"\u0073":{"a":1}})", std::nullopt},  // an escaped key: not compared
           {R"({})", std::nullopt}}) {
    // (an escaped key gives no members at all, so "s" is not found either)
    ASSERT_TRUE(ParseJson(c.text)) << c.text;
    // Each key maps to a view into c.text; with a duplicate key, the later value replaces the
    // earlier one, as in the parse.
    std::optional<RawMembers> members = RawTopLevelMembers(c.text);
    std::optional<std::string_view> raw;
    if (members && members->count("s")) raw = members->at("s");
    // The count matches the parsed object's size, so a duplicated key counts once.
    if (members) EXPECT_EQ(ParseObjectOrEmpty(c.text).size(), members->size()) << c.text;
    EXPECT_EQ(c.raw, raw ? std::optional<std::string>(std::string(*raw)) : std::nullopt) << c.text;
    if (raw) {
      const json::object whole = ParseObjectOrEmpty(c.text);
      const json::value *parsed = JsonMember(whole, "s");
      ASSERT_NE(nullptr, parsed) << c.text;
      // Both sides are rewritten compactly, so the spacing kept in the raw text does not affect
      // the comparison.
      EXPECT_EQ(ToJson(*parsed), ToJson(*ParseJson(*raw))) << c.text;
    }
  }
}
