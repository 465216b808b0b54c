/*
 * Checks the Base64 helpers: the strict and lenient decoders, DecodeBase64Groups, which takes only
 * whole four-symbol groups with no line breaks or foreign bytes, and AppendBase64 on input long
 * enough to be encoded in several chunks.
 */
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace zavora;

TEST(Base64, RoundTripAndLenientDecoding) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += char(i);
  // All 256 byte values survive encoding and decoding.
  EXPECT_EQ(bytes, *Base64Decode(Base64Encode(bytes)));
  // Base64Decode skips a line break inside the text but refuses padding before a data symbol and
  // any symbol outside the alphabet.
  EXPECT_EQ("ab", *Base64Decode("YW\nI="));
  EXPECT_FALSE(Base64Decode("YW=J"));
  EXPECT_FALSE(Base64Decode("Y*Jj"));
  EXPECT_EQ("ab", *Base64DecodeLenient("YWI"));    // padding added
  EXPECT_EQ("ab", *Base64DecodeLenient("Y W*I="));  // foreign characters dropped
  // One symbol carries six bits, less than a byte, so even the lenient decoder refuses it.
  EXPECT_FALSE(Base64DecodeLenient("Y"));
}

TEST(Base64, GroupsDecodeWithoutChecks) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  for (const Case &c : std::initializer_list<Case>{{"", ""},
                                                   {"YWJj", "abc"},
                                                   {"YWI=", "ab"},
                                                   {"YQ==", "a"},
                                                   {"YR==", "a"},  // unused bits ignored
                                                   {"YWI", std::nullopt},
                                                   {"Y*Jj", std::nullopt},
                                                   {"YW\nI", std::nullopt},
                                                   {"YWJjYQ==", "abca"},
                                                   {"+/+/", "\xfb\xff\xbf"},
                                                   {"Y===", std::nullopt},
                                                   {"YW=j", std::nullopt},
                                                   {"YQ==YWJj", std::nullopt},
                                                   {"\xffWJj", std::nullopt},
                                                   {std::string_view("YWJj\0WJj", 8), std::nullopt}})
    EXPECT_EQ(c.bytes, DecodeBase64Groups(c.text)) << c.text;
  // Every length and every byte value at every place of a group.
  for (std::size_t length = 0; length < 300; ++length) {
    std::string bytes;
    // 97 is odd, so successive i take every value modulo 256, and adding length shifts which value
    // falls at which place in a group; for length 4 the bytes are 4, 101, 198, 39.
    for (std::size_t i = 0; i < length; ++i) bytes += char((i * 97 + length) & 0xFF);
    // value_or turns a refusal into a mismatch that names the length, instead of a throw.
    EXPECT_EQ(bytes, DecodeBase64Groups(Base64Encode(bytes)).value_or("?")) << length;
  }
}

// Long input is encoded by OpenSSL's block coder in chunks: the seams must
// not show.
TEST(Base64, LongInputRoundTripsAndAppends) {
  // 9 MiB + 1 is 9437185 bytes, one more than a multiple of three, so the last group ends in two
  // padding symbols.
  const std::string bytes = RandomBytes((std::size_t(9) << 20) + 1);
  std::string text = "head|";
  AppendBase64(text, bytes);
  // Four symbols per started group of three bytes, after the five-byte prefix: 5 + 4 × 3145729 =
  // 12582921, which also shows that no line breaks are added and the prefix is kept.
  ASSERT_EQ(5 + 4 * ((bytes.size() + 2) / 3), text.size());
  EXPECT_EQ(text.substr(5), Base64Encode(bytes));
  EXPECT_EQ(bytes, DecodeBase64Groups(std::string_view(text).substr(5)).value_or(""));
  EXPECT_EQ(bytes, Base64Decode(std::string_view(text).substr(5)).value_or(""));
}
