#include "common/Files.hpp"
#include "backup/BackupCipher.hpp"
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zavora;

namespace {

const std::string kFixtures = ZAVORA_FIXTURES_DIR "/backup/";
// The password of the fixture archive (made by an independent implementation
// of the container), with a character outside ASCII.
const std::string kFixturePassword = "Zavora-2026 \xE2\x9C\x93";

std::string Bytes(int from, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += char(from + i);
  return out;
}

std::string Fixture(const std::string &name) { return ReadWholeFile(kFixtures + name).value_or(""); }

struct Parts {
  std::string head;  // signature, salt, IV, tag and their separators
  std::string base64;
};
Parts Split(const std::string &container) {
  size_t third = container.find('|', 8 + 32 + 1 + 32 + 1 + 64);
  return {container.substr(0, third + 1), container.substr(third + 1)};
}

}  // namespace

// The archive made elsewhere opens here, and sealing its plaintext with its
// salt and IV gives the same file byte for byte: the labels, the key
// derivation, the keystream and the tag agree with the format.
TEST(BackupCipher, MatchesAnIndependentlyMadeArchive) {
  std::string container = Fixture("known.zvrbkp");
  std::string plaintext = Fixture("known.json");
  ASSERT_FALSE(container.empty());
  EXPECT_EQ(container, SealBackupWith(plaintext, kFixturePassword, Bytes(0, 16), Bytes(16, 16)));
  BackupOpenResult opened = OpenBackup(container, kFixturePassword);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(plaintext, opened.plaintext);
}

// An archive sealed by an earlier build of this code (random salt and IV, a
// plaintext that ends inside a keystream block) opens, and sealing its
// plaintext again with its salt and IV gives the same file byte for byte.
TEST(BackupCipher, AnArchiveSealedByAnEarlierBuildStillOpens) {
  const std::string container = Fixture("sealed-earlier.zvrbkp");
  const std::string plaintext = Fixture("sealed-earlier.json");
  ASSERT_FALSE(container.empty());
  ASSERT_NE(0u, plaintext.size() % 32);
  BackupOpenResult opened = OpenBackup(container, "before keystream change");
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(plaintext, opened.plaintext);
  std::optional<std::string> salt = HexDecode(container.substr(8, 32));
  std::optional<std::string> iv = HexDecode(container.substr(8 + 33, 32));
  ASSERT_TRUE(salt && iv);
  EXPECT_EQ(container, SealBackupWith(plaintext, "before keystream change", *salt, *iv));
}

// A 33-byte plaintext uses block 0 whole and one byte of block 1; each block
// is SHA-256(key | IV | counter as 8 bytes big-endian).
TEST(BackupCipher, KeystreamBlocksFollowTheCounter) {
  std::array<unsigned char, 32> key{};
  for (int i = 0; i < 32; ++i) key[size_t(i)] = static_cast<unsigned char>(200 + i);
  std::string iv = Bytes(50, 16);
  std::string key_text(reinterpret_cast<const char *>(key.data()), 32);
  for (size_t size : {size_t(0), size_t(1), size_t(32), size_t(33), size_t(1000)}) {
    std::string data(size, '\0');
    ApplyBackupKeystream(key, iv, data);
    std::string expected;
    for (std::uint64_t block = 0; expected.size() < size; ++block) {
      std::string counter(8, '\0');
      for (int i = 0; i < 8; ++i) counter[size_t(i)] = char(block >> (56 - 8 * i));
      expected += Sha256(key_text + iv + counter);
    }
    expected.resize(size);
    EXPECT_EQ(HexEncode(expected), HexEncode(data)) << size;
    ApplyBackupKeystream(key, iv, data);
    EXPECT_EQ(std::string(size, '\0'), data) << "the same call decrypts";
  }
}

// The keystream is made in runs of blocks: lengths around the end of a run
// and well past it follow the same counter, block for block.
TEST(BackupCipher, LongKeystreamsFollowTheCounterAcrossRuns) {
  std::array<unsigned char, 32> key{};
  key[0] = 7;
  const std::string iv = Bytes(90, 16);
  const std::string key_text(reinterpret_cast<const char *>(key.data()), 32);
  std::string expected;
  for (std::uint64_t block = 0; block < 200; ++block) {
    std::string counter(8, '\0');
    for (int i = 0; i < 8; ++i) counter[size_t(i)] = char(block >> (56 - 8 * i));
    expected += Sha256(key_text + iv + counter);
  }
  for (size_t size : {size_t(31 * 32), size_t(32 * 32), size_t(32 * 32 + 1), size_t(64 * 32 + 17), size_t(6400)}) {
    std::string data(size, '\0');
    ApplyBackupKeystream(key, iv, data);
    EXPECT_EQ(HexEncode(expected.substr(0, size)), HexEncode(data)) << size;
  }
}

TEST(BackupCipher, SealsWithFreshSaltAndIvEachTime) {
  std::string plaintext = "{\"magic\":\"ZAVORA_BACKUP_ARCHIVE_V1\",\"files\":[]}";
  std::string first = SealBackup(plaintext, "pass");
  std::string second = SealBackup(plaintext, "pass");
  EXPECT_NE(first, second);
  EXPECT_NE(first.substr(8, 32), second.substr(8, 32)) << "salt";
  EXPECT_NE(first.substr(41, 32), second.substr(41, 32)) << "IV";
  for (const std::string &container : {first, second}) {
    EXPECT_EQ(SealedBackupLength(plaintext.size()), container.size());
    EXPECT_EQ(std::string::npos, container.find_first_of("\r\n"));
    BackupOpenResult opened = OpenBackup(container, "pass");
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(plaintext, opened.plaintext);
  }
  // Any password works for the format itself, the empty one too.
  EXPECT_TRUE(OpenBackup(SealBackup("", ""), "").ok);
  EXPECT_EQ("", OpenBackup(SealBackup("", ""), "").plaintext);
}

TEST(BackupCipher, DamagedContainersGetTheirMessages) {
  const std::string good = SealBackupWith("The archive document, long enough for a few blocks!!", "secret",
                                          Bytes(1, 16), Bytes(100, 16));
  const Parts parts = Split(good);
  ASSERT_EQ("==", good.substr(good.size() - 2)) << "52 bytes end in a group of one";
  std::string upper_tag = good;
  for (size_t i = 74; i < 74 + 64; ++i) upper_tag[i] = char(std::toupper(static_cast<unsigned char>(upper_tag[i])));
  std::string wrapped_base64 = parts.head;
  for (size_t i = 0; i < parts.base64.size(); i += 16) wrapped_base64 += parts.base64.substr(i, 16) + "\r\n";

  struct Case {
    const char *label;
    std::string container;
    std::string password;
    std::string_view error;  // empty: opens
  };
  const Case cases[] = {
      {"as sealed", good, "secret", ""},
      {"blanks and line breaks around", "\r\n \t" + good + "\n  ", "secret", ""},
      {"upper-case tag", upper_tag, "secret", ""},
      {"Base64 broken into lines", wrapped_base64, "secret", ""},
      {"wrong password", good, "Secret", kBackupWrongPassword},
      {"empty", "", "secret", kBackupNotValid},
      {"other text", "PK\x03\x04 a zip file", "secret", kBackupNotValid},
      {"signature in lower case", "zvrbkp1|" + good.substr(8), "secret", kBackupNotValid},
      {"cut before the third separator", good.substr(0, 8 + 32 + 1 + 32 + 1 + 30), "secret", kBackupIncomplete},
      {"signature only", "ZVRBKP1|", "secret", kBackupIncomplete},
      {"cut inside the Base64", good.substr(0, good.size() - 7), "secret", kBackupWrongPassword},
      {"cut one character into the Base64", good.substr(0, parts.head.size() + 1), "secret", kBackupWrongPassword},
      {"nothing after the third separator", parts.head, "secret", kBackupWrongPassword},
      {"salt of 31 characters", good.substr(0, 8) + good.substr(9), "secret", kBackupDamaged},
      {"salt not hex", "ZVRBKP1|" + std::string(32, 'x') + good.substr(40), "secret", kBackupDamaged},
      {"IV with a blank", good.substr(0, 50) + " " + good.substr(51), "secret", kBackupDamaged},
      {"tag of 63 characters", good.substr(0, 74) + good.substr(75), "secret", kBackupDamaged},
      {"padding removed", good.substr(0, good.find('=')), "secret", kBackupDamaged},
      {"another application's container", "ZVRBKP2|" + good.substr(8), "secret", kBackupNotValid},
  };
  for (const Case &c : cases) {
    BackupOpenResult opened = OpenBackup(c.container, c.password);
    if (c.error.empty()) {
      EXPECT_TRUE(opened.ok) << c.label << ": " << opened.error;
      EXPECT_EQ("The archive document, long enough for a few blocks!!", opened.plaintext) << c.label;
    } else {
      EXPECT_FALSE(opened.ok) << c.label;
      EXPECT_EQ(c.error, opened.error) << c.label;
      EXPECT_TRUE(opened.plaintext.empty()) << c.label;
    }
  }
}

// Changing any one byte of a sealed archive keeps it from opening. The flips
// change the value of every kind of character (hex digits, separators,
// Base64 letters, the padding, its unused bits); only a change of letter case
// in the hex fields is left out, as it spells the same value.
TEST(BackupCipher, AFlippedByteAnywhereIsDetected) {
  // 47 bytes: the Base64 ends in "=" with two unused bits in the last letter.
  const std::string plaintext(47, 'z');
  const std::string good = SealBackup(plaintext, "pass");
  ASSERT_EQ('=', good.back());
  ASSERT_TRUE(OpenBackup(good, "pass").ok);
  for (size_t position = 0; position < good.size(); ++position) {
    for (unsigned char flip : {0x01, 0x02, 0x04, 0x40, 0x80}) {
      std::string damaged = good;
      damaged[position] = char(static_cast<unsigned char>(damaged[position]) ^ flip);
      BackupOpenResult opened = OpenBackup(damaged, "pass");
      EXPECT_FALSE(opened.ok) << "position " << position << " flip " << int(flip);
    }
  }
}
