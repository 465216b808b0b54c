/*
 * Checks the hashing, HMAC, AES-256-GCM, random and comparison helpers against published test
 * vectors and against each other: incremental digests against one-shot ones, hand-padded SHA-256
 * blocks against Sha256, and sealed data against every single alteration. Errors of size and shape
 * throw CryptoError, while a failed authentication in Open returns an empty optional.
 */
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace zavora;

namespace {

// value() throws std::bad_optional_access if a literal here is not valid hex, so a typo fails the
// test loudly.
std::string Unhex(std::string_view hex) { return HexDecode(hex).value(); }

}  // namespace

TEST(Crypto, DigestsInPiecesEqualOneShotDigests) {
  struct Case {
    DigestAlgorithm algorithm;
    const char *message;
    const char *hex;
  };
  for (const Case &c : std::initializer_list<Case>{
           {DigestAlgorithm::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {DigestAlgorithm::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           {DigestAlgorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
           {DigestAlgorithm::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"}}) {
    std::string message = c.message;
    DigestContext context(c.algorithm);
    // Size is the digest length in bytes, half the hex length: 32 for SHA-256, 16 for MD5.
    EXPECT_EQ(std::string_view(c.hex).size() / 2, context.Size()) << c.message;
    // Feeding one byte per Update must give the same digest as the whole message at once.
    for (char ch : message) context.Update(std::string_view(&ch, 1));
    EXPECT_EQ(c.hex, HexEncode(context.Final())) << c.message;
    // Final starts a new message; a moved context carries on.
    DigestContext moved = std::move(context);
    moved.Update(message);
    EXPECT_EQ(c.hex, HexEncode(moved.Final())) << c.message;
    EXPECT_EQ(c.hex, c.algorithm == DigestAlgorithm::kMd5 ? Md5Hex(message) : Sha256Hex(message)) << c.message;
  }
  // Sha256 returns the raw 32 bytes, not hex.
  EXPECT_EQ(Unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"), Sha256("abc"));
  DigestContext context(DigestAlgorithm::kSha256);
  unsigned char too_small[16];
  // Final into a 16-byte buffer, smaller than a SHA-256 digest, throws.
  EXPECT_THROW(context.Final(too_small), CryptoError);
}

TEST(Crypto, HmacSha256MatchesRfc4231) {
  // Case 2 of RFC 4231, with the message split over two Update calls.
  HmacSha256Context mac("Jefe");
  mac.Update("what do ya want ");
  mac.Update("for nothing?");
  EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", HexEncode(mac.Final()));
  HmacSha256Context long_key(std::string(131, '\xaa'));  // longer than a block: hashed first (RFC 4231 case 6)
  long_key.Update("Test Using Larger Than Block-Size Key - Hash Key First");
  EXPECT_EQ("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", HexEncode(long_key.Final()));
}

TEST(Crypto, Sha256BlocksGiveTheDigestOfAPaddedMessage) {
  // 55 bytes plus their padding fill exactly one 64-byte block, while 56, 64 and 119 each need
  // two.
  for (std::size_t length : {0, 3, 55, 56, 64, 119}) {
    std::string message(length, 'm');
    std::string padded = message + '\x80';
    while (padded.size() % 64 != 56) padded += '\0';
    for (int shift = 56; shift >= 0; shift -= 8) padded += char((std::uint64_t(length) * 8) >> shift);
    unsigned char out[32];
    // Sha256Blocks adds no padding of its own, so hashing the hand-padded blocks must equal Sha256
    // of the bare message.
    Sha256Blocks({reinterpret_cast<const unsigned char *>(padded.data()), padded.size()}, out);
    EXPECT_EQ(Sha256(message), std::string(reinterpret_cast<char *>(out), 32)) << length;
  }
  unsigned char partial[65] = {};
  unsigned char out[32];
  // 65 bytes is not a whole number of 64-byte blocks.
  EXPECT_THROW(Sha256Blocks(partial, out), CryptoError);
}

// Many padded messages of one length in a row: each gets its own digest.
TEST(Crypto, Sha256BlocksEachDigestsEveryMessageApart) {
  std::string messages;
  std::string expected;
  for (char c = 'a'; c < 'a' + 5; ++c) {
    std::string message(56, c);
    // 56 bytes, 0x80 and 69 zeros reach 126 bytes; 0x01 0xC0 ends the eight-byte length field with
    // 448, the message's 56 bytes in bits, making two blocks.
    std::string padded = message + '\x80' + std::string(64 + 5, '\0') + "\x01\xC0";
    ASSERT_EQ(128u, padded.size());
    messages += padded;
    expected += Sha256(message);
  }
  std::string out(5 * 32, '\0');
  auto *bytes = reinterpret_cast<const unsigned char *>(messages.data());
  // Sha256BlocksEach cuts the input into 128-byte messages and writes their 32-byte digests one
  // after another.
  Sha256BlocksEach({bytes, messages.size()}, 128, {reinterpret_cast<unsigned char *>(out.data()), out.size()});
  EXPECT_EQ(HexEncode(expected), HexEncode(out));
  unsigned char room[32 * 5];
  // Refused: a message size that is no multiple of 64, 576 bytes that are four and a half
  // messages, room for four digests instead of five, and a message size of zero.
  EXPECT_THROW(Sha256BlocksEach({bytes, messages.size()}, 96, room), CryptoError);
  EXPECT_THROW(Sha256BlocksEach({bytes, messages.size() - 64}, 128, room), CryptoError);
  EXPECT_THROW(Sha256BlocksEach({bytes, messages.size()}, 128, {room, 32 * 4}), CryptoError);
  EXPECT_THROW(Sha256BlocksEach({bytes, messages.size()}, 0, room), CryptoError);
}

TEST(Crypto, Aes256GcmMatchesKnownAnswersAndRefusesAlteredInput) {
  // The AES-256 cases of the GCM specification's test vectors (zero key and
  // nonce): an empty message, and one block of zeros.
  const std::string zero_key(32, '\0'), zero_nonce(12, '\0');
  Aes256Gcm gcm;
  // With an empty message Seal yields only the 16-byte tag; with one zero block, 16 bytes of
  // ciphertext followed by the tag.
  EXPECT_EQ("530f8afbc74536b9a963b4f1c4cb738b", HexEncode(gcm.Seal(zero_key, zero_nonce, "", "")));
  EXPECT_EQ("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919",
            HexEncode(gcm.Seal(zero_key, zero_nonce, "", std::string(16, '\0'))));

  const std::string key(32, 'k'), nonce(12, 'n');
  const std::string sealed = gcm.Seal(key, nonce, "label", "the password");
  ASSERT_EQ(std::string("the password").size() + Aes256Gcm::kTagBytes, sealed.size());
  EXPECT_EQ("the password", gcm.Open(key, nonce, "label", sealed).value_or("<refused>"));

  std::string flipped_text = sealed, flipped_tag = sealed;
  // One bit flipped in the first ciphertext byte and one in the last tag byte.
  flipped_text[0] ^= 1;
  flipped_tag.back() ^= 1;
  struct Case {
    const char *label;
    std::string key, nonce, associated, sealed;
  };
  // The last case keeps 15 bytes, one fewer than the tag, so nothing can be authenticated.
  for (const Case &c : std::initializer_list<Case>{{"altered text", key, nonce, "label", flipped_text},
                                                   {"altered tag", key, nonce, "label", flipped_tag},
                                                   {"other label", key, nonce, "Label", sealed},
                                                   {"other key", std::string(32, 'K'), nonce, "label", sealed},
                                                   {"other nonce", key, std::string(12, 'N'), "label", sealed},
                                                   {"shorter than a tag", key, nonce, "label", sealed.substr(0, 15)}})
    EXPECT_FALSE(gcm.Open(c.key, c.nonce, c.associated, c.sealed)) << c.label;
  // The context is still good after a refusal.
  EXPECT_EQ("the password", gcm.Open(key, nonce, "label", sealed).value_or("<refused>"));

  // Wrong sizes throw instead of returning empty: a 16-byte key where AES-256 needs 32, and a
  // 16-byte nonce where the test otherwise uses 12.
  EXPECT_THROW(gcm.Seal(std::string(16, 'k'), nonce, "", "x"), CryptoError);
  EXPECT_THROW(gcm.Open(key, std::string(16, 'n'), "", sealed), CryptoError);
}

TEST(Crypto, RandomBytesAndConstantTimeComparison) {
  EXPECT_EQ("", RandomBytes(0));
  // Two 32-byte draws matching by chance is as unlikely as guessing a 256-bit key.
  std::string a = RandomBytes(32), b = RandomBytes(32);
  EXPECT_EQ(32u, a.size());
  EXPECT_NE(a, b);

  struct Case {
    const char *a, *b;
    bool equal;
  };
  // Texts of different length compare unequal, and a difference in the first or the last byte is
  // found alike.
  for (const Case &c : std::initializer_list<Case>{
           {"", "", true}, {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false}, {"xbc", "abc", false}})
    EXPECT_EQ(c.equal, ConstantTimeEquals(c.a, c.b)) << c.a << " / " << c.b;

  std::string secret = "secret";
  SecureErase(secret);
  // SecureErase overwrites with zeros in place and keeps the length.
  EXPECT_EQ(std::string(6, '\0'), secret);
}
