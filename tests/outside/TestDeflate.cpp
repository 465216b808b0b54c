#include "outside/Deflate.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace zavora;

namespace {

// Text that compresses somewhat, like JSON, and bytes that do not.
std::string JsonLike(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < length)
    text += "{\"id\":\"st_" + std::to_string(random() % 100000) + "\",\"name\":\"Station " +
            std::to_string(random() % 977) + "\"},";
  text.resize(length);
  return text;
}

std::string Noise(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char &c : bytes) c = char(random());
  return bytes;
}

}  // namespace

TEST(Deflate, GzipRoundTrips) {
  for (const std::string &text : {std::string(), std::string("x"), JsonLike(70000, 1), Noise(200000, 2)}) {
    std::string packed = Gzip(text);
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ('\x1f', packed[0]);
    EXPECT_EQ('\x8b', packed[1]);
    EXPECT_EQ(text, Gunzip(packed)) << text.size();
  }
}

// Pieces compressed apart and joined, in any order and with repeats, read
// back as the concatenation of their texts: the point of the pieces.
TEST(Deflate, JoinedPiecesReadBackAsTheConcatenation) {
  const std::vector<std::string> texts = {"{", JsonLike(300000, 3), ",", std::string(), Noise(5000, 4),
                                          JsonLike(17, 5), "}"};
  std::vector<DeflatePiece> pieces;
  for (const std::string &text : texts) pieces.push_back(DeflatePieceOf(text));
  std::mt19937 random(6);
  for (int round = 0; round < 20; ++round) {
    std::vector<const DeflatePiece *> order;
    std::string expected;
    std::size_t count = random() % 9;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t k = random() % texts.size();
      order.push_back(&pieces[k]);
      expected += texts[k];
    }
    EXPECT_EQ(expected, Gunzip(GzipFromPieces(order))) << round;
  }
  // Compressing the pieces keeps most of what compressing the whole saves.
  std::vector<const DeflatePiece *> all;
  std::string whole;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    all.push_back(&pieces[i]);
    whole += texts[i];
  }
  EXPECT_LT(GzipFromPieces(all).size(), Gzip(whole).size() + 200);
}

TEST(Deflate, DamagedOrTruncatedDataIsRefused) {
  std::string packed = Gzip(JsonLike(10000, 7));
  EXPECT_THROW(Gunzip(packed.substr(0, packed.size() / 2)), DeflateError);
  EXPECT_THROW(Gunzip(packed.substr(0, packed.size() - 4)), DeflateError);
  std::string damaged = packed;
  damaged[damaged.size() - 6] ^= 0x55;  // the CRC no longer matches
  EXPECT_THROW(Gunzip(damaged), DeflateError);
  EXPECT_THROW(Gunzip("not gzip at all"), DeflateError);
  EXPECT_THROW(Gunzip(Gzip(std::string(5000, 'a')), 4999), DeflateError);
  EXPECT_EQ("abab", Gunzip(Gzip("ab") + Gzip("ab")));  // members in a row
}
