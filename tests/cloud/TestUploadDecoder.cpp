/*
 * Tests a streaming decoder that reads a JSON upload body in pieces of any size, hands the named
 * Base64 member to a sink as decoded bytes, and records the other top-level members' texts and
 * type names. Each run feeds the body through Feed, then calls Finish; a false from Feed ends the
 * feeding, so Finish runs only when every piece was accepted. The cases cover piece sizes down to
 * one byte, line breaks inside the Base64, bodies refused with a reason, a throwing sink, and a
 * start check that can stop the archive before any byte reaches the sink.
 */
#include "cloud/UploadDecoder.hpp"
#include "outside/Base64.hpp"

#include <gtest/gtest.h>

using namespace zavora;
using namespace zavora::cloud;

namespace {

// What one run left behind: whether feeding and finishing both succeeded, the error text, every
// byte the sink received in order, and the top-level texts and type names.
struct Decoded {
  bool ok = false;
  std::string error;
  std::string bytes;
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::string, std::less<>> types;
};

// The 64 given last is the cap that the "text over its cap" case crosses with 65 characters.
// DecodedBytes is checked against what the sink really got, on failure too.
Decoded Decode(std::string_view body, std::size_t piece) {
  Decoded out;
  UploadDecoder decoder("backup_base64", [&out](std::string_view bytes) { out.bytes.append(bytes); }, 64);
  bool fed = true;
  // The last slice is shorter when the size is no multiple of `piece`; for an empty body nothing
  // is fed and Finish alone decides.
  for (std::size_t at = 0; fed && at < body.size(); at += piece) fed = decoder.Feed(body.substr(at, piece));
  out.ok = fed && decoder.Finish();
  out.error = decoder.Error();
  out.texts = decoder.Texts();
  out.types = decoder.Types();
  EXPECT_EQ(out.bytes.size(), decoder.DecodedBytes());
  return out;
}

// Filler covering every byte value, NUL and 0xff included: (i*131+7) mod 256 gives 7, 138, 13 for
// i = 0, 1, 2, and since 131 is odd, any 256 consecutive i give all 256 values.
std::string Bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = char((i * 131 + 7) % 256);
  return bytes;
}

}  // namespace

TEST(UploadDecoder, DecodesTheArchiveWhateverTheBodysPieces) {
  // Sizes around the decoder's chunk of Base64 and both kinds of padding.
  for (std::size_t size : {1u, 2u, 3u, 1000u, 196607u, 196608u, 196609u, 600000u}) {
    const std::string archive = Bytes(size);
    // The nested object comes before the archive and the filename after it, so top-level members
    // are tracked on both sides of the Base64.
    const std::string body = "{\"email\":\"a@b.c\",\"nested\":{\"vault_proof\":\"x\"},\"backup_base64\":\"" +
                             Base64Encode(archive) + "\",\"filename\":\"f.zvrbkp\"}";
    // Sizes 1 and 2 end in two and one padding characters, 3 in none; 196608 is 3*65536, so 196607
    // and 196609 leave remainders 2 and 1. A 600000-byte archive encodes to 800000 characters, so
    // a 1 MiB piece sends the whole body in one Feed.
    for (std::size_t piece : {1u, 3u, 4096u, 1u << 20}) {
      // Byte by byte, a 600000-byte archive would take over 800000 Feed calls.
      if (piece == 1 && size > 1000) continue;  // byte by byte only for the small ones
      Decoded decoded = Decode(body, piece);
      ASSERT_TRUE(decoded.ok) << size << "/" << piece << ": " << decoded.error;
      EXPECT_EQ(archive, decoded.bytes) << size << "/" << piece;
      EXPECT_EQ("a@b.c", decoded.texts["email"]);
      EXPECT_EQ("f.zvrbkp", decoded.texts["filename"]);
      // A member of a nested object is not a top-level member.
      EXPECT_EQ(0u, decoded.texts.count("vault_proof"));
      EXPECT_EQ("object", decoded.types["nested"]);
    }
  }
}

TEST(UploadDecoder, LineBreaksInsideTheBase64AreSkipped) {
  // Pieces of 5 split the escaped \n and \r\n across Feed calls; escapes and the space are dropped
  // before decoding.
  Decoded decoded = Decode("{\"backup_base64\":\"aGVs\\nbG8g\\r\\nd29y bGQ=\"}", 5);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ("hello world", decoded.bytes);
}

TEST(UploadDecoder, RefusesBadBodiesWithAReason) {
  struct Case {
    const char *label;
    std::string body;
    const char *error_part;
  };
  const std::string long_text(65, 'x');
  for (const Case &c : std::initializer_list<Case>{
           {"truncated Base64", "{\"backup_base64\":\"aGVsbG8gd29ybG\"}", "not valid Base64"},
           {"padding mid-stream", "{\"backup_base64\":\"aGk=aGVsbG8=\"}", "not valid Base64"},
           {"foreign character", "{\"backup_base64\":\"aGVs*G8=\"}", "not valid Base64"},
           {"body cut short", "{\"email\":\"a\",\"backup_base64\":\"aGVsbG8=", "ended early"},
           {"an array", "[1,2]", "JSON object"},
           {"a text", "\"backup_base64\"", "JSON object"},
           {"not JSON", "{email:1}", "not valid JSON"},
           {"text over its cap", "{\"email\":\"" + long_text + "\"}", "too long"}}) {
    // Pieces of 7 split every body; each reason is matched as a substring of the error.
    Decoded decoded = Decode(c.body, 7);
    EXPECT_FALSE(decoded.ok) << c.label;
    EXPECT_NE(std::string::npos, decoded.error.find(c.error_part)) << c.label << ": " << decoded.error;
  }
}

TEST(UploadDecoder, ReportsTheTypeOfEveryTopLevelMember) {
  // Only strings go into Texts, so "email", sent as a number, has a type but no text; an empty
  // Base64 string is accepted and sinks nothing.
  Decoded decoded = Decode("{\"email\":5,\"machine_id\":null,\"vault_proof\":[\"a\"],\"x\":true,\"backup_base64\":\"\"}", 4);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ("number", decoded.types["email"]);
  EXPECT_EQ("null", decoded.types["machine_id"]);
  EXPECT_EQ("array", decoded.types["vault_proof"]);
  EXPECT_EQ("bool", decoded.types["x"]);
  EXPECT_EQ("string", decoded.types["backup_base64"]);
  EXPECT_EQ(0u, decoded.texts.count("email"));
  EXPECT_TRUE(decoded.bytes.empty());
}

TEST(UploadDecoder, ASinkThatFailsIsTheServicesFaultNotTheSenders) {
  UploadDecoder decoder("backup_base64", [](std::string_view) { throw std::runtime_error("disk full"); });
  // The sink's exception surfaces as a false result with SinkFailed set, not as a throw.
  bool read = decoder.Feed("{\"backup_base64\":\"aGVsbG8=\"}") && decoder.Finish();
  EXPECT_FALSE(read);
  EXPECT_TRUE(decoder.SinkFailed());
  UploadDecoder fine("backup_base64", [](std::string_view) {});
  // Malformed Base64 is refused too, but with SinkFailed false, which separates the sender's fault
  // from the service's.
  EXPECT_FALSE(fine.Feed("{\"backup_base64\":\"a=b\"}") && fine.Finish());
  EXPECT_FALSE(fine.SinkFailed());
}

TEST(UploadDecoder, TheCheckBeforeTheArchiveSeesTheMembersSentFirst) {
  const std::string body = "{\"email\":\"a@b.c\",\"backup_base64\":\"" + Base64Encode(Bytes(300000)) + "\",\"late\":\"x\"}";
  for (bool pass : {true, false}) {
    std::size_t sunk = 0;
    UploadDecoder decoder("backup_base64", [&sunk](std::string_view bytes) { sunk += bytes.size(); });
    std::map<std::string, std::string, std::less<>> seen;
    // Runs when the Base64 value begins: Texts then holds only "email", never "late"; a false
    // return stops the body before any decoded byte is sunk.
    decoder.OnBase64Start([&] {
      seen = decoder.Texts();
      return pass;
    });
    bool fed = true;
    // 300000 bytes encode to 400000 characters, fed 1000 at a time.
    for (std::size_t at = 0; fed && at < body.size(); at += 1000) fed = decoder.Feed(std::string_view(body).substr(at, 1000));
    EXPECT_EQ(pass, fed && decoder.Finish()) << pass;
    EXPECT_EQ(!pass, decoder.Stopped()) << pass;
    EXPECT_EQ((std::map<std::string, std::string, std::less<>>{{"email", "a@b.c"}}), seen) << pass;
    // Refused: not one byte of the archive reached the sink.
    EXPECT_EQ(pass ? 300000u : 0u, sunk) << pass;
  }
}
