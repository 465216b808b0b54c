/*
 * Checks the text helpers byte by byte. Trimming and case changes act on ASCII only, and ParseInt
 * takes a whole signed 64-bit number. Invalid UTF-8 becomes replacement characters, and
 * Cp1252ToUtf8 maps that code page into UTF-8. The JSON escaping emits valid string content, and
 * HexDecode reads pairs of hex digits in either case.
 */
#include "common/Hex.hpp"
#include "common/Text.hpp"

#include <gtest/gtest.h>

using namespace zavora;

TEST(Text, TrimRemovesEveryControlCharacterAndBlank) {
  // Control bytes such as 0x01 and 0x1f are trimmed like blanks, but only at the ends; the inner
  // space stays.
  EXPECT_EQ("a b", Trim("\t\r\n a b \x01\x1f"));
  EXPECT_EQ("", Trim(" \t "));
  EXPECT_EQ("\xC3\xA9", Trim(" \xC3\xA9 "));  // UTF-8 bytes above 127 are not blanks
}

TEST(Text, CaseChangesTouchAsciiOnly) {
  EXPECT_EQ("abc\xC3\x89", LowerAscii("ABC\xC3\x89"));
  EXPECT_EQ("ABC\xC3\xA9", UpperAscii("abc\xC3\xA9"));
  EXPECT_TRUE(EqualsIgnoreCase("Global_World", "global_world"));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
}

TEST(Text, ParseIntAcceptsWholeNumbersOnly) {
  struct Case {
    const char *text;
    std::optional<std::int64_t> value;
  };
  // Both int64 limits parse exactly, while one past the maximum and longer numbers are refused
  // instead of wrapping. Blanks around the number and a leading sign are accepted, but a lone sign
  // is not.
  for (const Case &c : std::initializer_list<Case>{{"36", 36},
                                                   {" -5 ", -5},
                                                   {"+7", 7},
                                                   {"", std::nullopt},
                                                   {"12a", std::nullopt},
                                                   {"-", std::nullopt},
                                                   {"9223372036854775807", INT64_MAX},
                                                   {"-9223372036854775808", INT64_MIN},
                                                   {"9223372036854775808", std::nullopt},
                                                   {"99999999999999999999999", std::nullopt}}) {
    EXPECT_EQ(c.value, ParseInt(c.text)) << c.text;
  }
}

TEST(Text, InvalidUtf8IsReplacedAndValidTextKept) {
  EXPECT_TRUE(IsValidUtf8("st_ad_002_radio_put_sre\xC4\x87\x65"));
  // One bad byte gives one replacement character.
  EXPECT_EQ("a\xEF\xBF\xBD" "b", ToValidUtf8("a\xFF" "b"));
  // An overlong pair gives two replacements and a surrogate's three bytes give three, one for each
  // byte.
  EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", ToValidUtf8("\xC0\xAF"));      // overlong "/"
  EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ToValidUtf8("\xED\xA0\x80"));  // surrogate
  // A sequence cut off at the end gives one replacement for each leftover byte.
  EXPECT_EQ("x\xEF\xBF\xBD\xEF\xBF\xBD", ToValidUtf8("x\xE2\x82"));  // cut sequence
}

TEST(Text, Cp1252HighRangeMapsToUnicode) {
  EXPECT_EQ("\xE2\x82\xAC 5", Cp1252ToUtf8("\x80 5"));       // euro sign
  EXPECT_EQ("Beyonc\xC3\xA9", Cp1252ToUtf8("Beyonc\xE9"));  // Latin-1 range
  EXPECT_EQ("\xE2\x80\x9Cq\xE2\x80\x9D", Cp1252ToUtf8("\x93q\x94"));
}

TEST(Text, JsonEscapeProducesValidStringContent) {
  // Only the quote and the backslash are escaped; the slash is left as it is.
  EXPECT_EQ("a\\\"b\\\\c/d", JsonEscape("a\"b\\c/d"));
  EXPECT_EQ("\\n\\r\\t\\u0000\\u001f", JsonEscape(std::string("\n\r\t\0\x1f", 5)));
  EXPECT_EQ("\"\xEF\xBF\xBD\"", JsonQuote("\xFF"));
}

TEST(Text, HexDecodeTakesEitherCase) {
  EXPECT_EQ(std::string("\x01\xAB\xff", 3), *HexDecode("01abFF"));
  EXPECT_EQ("", *HexDecode(""));
  // An odd digit count or a non-hex digit gives no value, while an empty text decodes to an empty
  // string.
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("zz"));
}
