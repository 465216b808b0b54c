/*
 * Checks how audio files are served. DecideRange is tested on its own against fixed and random
 * Range headers for a given file size, and each result must be a whole answer, a part, or
 * unsatisfiable. Requests then go through the MediaFixture's Get to /api/media/file/ and are
 * checked for status, Content-Range, the body slice and the fixed response headers. The same 2 MiB
 * part limit (kMaxPartBytes) shows up in the table, in the large-file test and in the random
 * invariant test.
 */
#include "media/AudioFileServer.hpp"

#include "MediaFixture.hpp"

#include <initializer_list>
#include <random>

namespace zavora::test {
namespace {

TEST(DecideRange, HostileHeaders) {
  // One table row: the header text, the file size it is judged against, the expected kind and, for
  // parts only, the inclusive first and last byte.
  struct Case {
    const char *header;
    std::uint64_t size;
    RangeDecision::Kind kind;
    std::uint64_t start, end;
  };
  using K = RangeDecision;
  // Worked cases: "bytes=-100" on 1000 bytes is a suffix, so it starts at 1000-100=900 and ends at
  // 999. "bytes=900-5000" has its end clamped to 999. "bytes=1000-" starts at the size, so it is
  // unsatisfiable. Malformed or empty specs such as "bytes=abc-" or "bytes=" are still answered as
  // a part covering the whole file. A multi-range header keeps only its first range.
  for (const Case &c : std::initializer_list<Case>{
           {"bytes=0-99", 1000, K::kPart, 0, 99},
           {"bytes=-100", 1000, K::kPart, 900, 999},
           {"bytes=900-5000", 1000, K::kPart, 900, 999},
           {"bytes=500-400", 1000, K::kUnsatisfiable, 0, 0},
           {"bytes=-0", 1000, K::kUnsatisfiable, 0, 0},
           {"bytes=abc-", 1000, K::kPart, 0, 999},
           {"bytes=0-99, 200-299", 1000, K::kPart, 0, 99},
           {"items=0-99", 1000, K::kWhole, 0, 0},
           {"", 1000, K::kWhole, 0, 0},
           {"BYTES=1-2", 1000, K::kPart, 1, 2},
           {"bytes=", 1000, K::kPart, 0, 999},
           {"bytes=-", 1000, K::kPart, 0, 999},
           {"bytes=5", 1000, K::kPart, 0, 999},
           {"bytes=-5000", 1000, K::kPart, 0, 999},
           {"bytes=1000-", 1000, K::kUnsatisfiable, 0, 0},
           {"bytes=999-", 1000, K::kPart, 999, 999},
           // Overflowing, negative and extreme numbers.
           {"bytes=99999999999999999999-", 1000, K::kPart, 0, 999},
           {"bytes=9223372036854775807-", 1000, K::kUnsatisfiable, 0, 0},
           {"bytes=0-9223372036854775807", 1000, K::kPart, 0, 999},
           {"bytes=-9223372036854775808", 1000, K::kUnsatisfiable, 0, 0},
           {"bytes=-9223372036854775807", 1000, K::kPart, 0, 999},
           {"bytes=--9223372036854775808", 1000, K::kUnsatisfiable, 0, 0},
           {"bytes=--5", 1000, K::kUnsatisfiable, 0, 0},
           {"bytes=5--3", 1000, K::kUnsatisfiable, 0, 0},
           {"bytes=+5-+6", 1000, K::kPart, 5, 6},
           {"bytes=0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0", 1000, K::kPart, 0, 0},
           // Parts are cut to 2 MiB.
           {"bytes=0-", 10485760, K::kPart, 0, 2097151},
           {"bytes=-3000000", 10485760, K::kPart, 7485760, 9582911},
           // A header on an empty file is ignored.
           {"bytes=0-99", 0, K::kWhole, 0, 0},
       }) {
    // The header is passed as it arrives, prefix included, so the "bytes=" check and its
    // case-insensitivity belong to DecideRange.
    RangeDecision d = DecideRange(c.header, c.size);
    EXPECT_EQ(c.kind, d.kind) << c.header;
    // start and end are compared only for parts, so rows of other kinds can hold any numbers
    // there.
    if (c.kind == K::kPart) {
      EXPECT_EQ(c.start, d.start) << c.header;
      EXPECT_EQ(c.end, d.end) << c.header;
    }
  }
}

// Adds nothing to MediaFixture; it exists so the TEST_F cases share its media directory and
// request helpers.
class AudioFileServerTest : public MediaFixture {};

TEST_F(AudioFileServerTest, RangeAnswers) {
  // A 1000-byte pattern, so each expected body is just a substr of it at the row's from and
  // length.
  const std::string content = Pattern(1000);
  WriteFile(MediaDir() / "track.ogg", content);
  struct Case {
    const char *range;  // nullptr: no header
    int status;
    const char *content_range;
    std::size_t from, length;
  };
  for (const Case &c : std::initializer_list<Case>{
           {nullptr, 200, "", 0, 1000},
           {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
           {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
           {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
           {"bytes=500-400", 416, "bytes */1000", 0, 0},
           {"bytes=-0", 416, "bytes */1000", 0, 0},
           {"bytes=abc-", 206, "bytes 0-999/1000", 0, 1000},
           {"bytes=0-99, 200-299", 206, "bytes 0-99/1000", 0, 100},
           {"items=0-99", 200, "", 0, 1000},
       }) {
    HttpHeaders headers;
    // A nullptr range sends no Range header at all, which is different from sending an empty one.
    if (c.range) headers.emplace_back("Range", c.range);
    Answer a = Get("/api/media/file/track.ogg", {}, headers);
    const char *label = c.range ? c.range : "(none)";
    // ASSERT rather than EXPECT because the header and body checks that follow depend on the
    // status being right.
    ASSERT_EQ(c.status, a.status) << label;
    EXPECT_EQ(c.content_range, a.Header("Content-Range")) << label;
    if (c.status == 416) {
      EXPECT_EQ("", a.content_type) << label;
      EXPECT_EQ("", a.body) << label;
      // A 416 answer carries exactly one header, the Content-Range, and has no body or content
      // type.
      EXPECT_EQ(1u, a.response.headers.size()) << label;
      continue;
    }
    // Every 200 and 206 answer must have the audio type taken from the .ogg name, advertise byte
    // ranges, and close the connection.
    EXPECT_EQ(content.substr(c.from, c.length), a.body) << label;
    EXPECT_EQ("audio/ogg", a.content_type) << label;
    EXPECT_EQ("bytes", a.Header("Accept-Ranges")) << label;
    EXPECT_EQ("no-cache", a.Header("Cache-Control")) << label;
    EXPECT_EQ("close", a.Header("Connection")) << label;
    // The whole file is streamed from its descriptor, never read here.
    EXPECT_EQ(c.status == 200, a.streamed) << label;
  }
}

// Ten MiB, so an open range exceeds the cap. "bytes=0-" is cut to 2097152 bytes (0-2097151).
// "bytes=8388608-" leaves exactly 10485760-8388608=2097152 bytes, which fits the cap, so it runs
// to the last byte.
TEST_F(AudioFileServerTest, LargeFileParts) {
  const std::string content = Pattern(10485760);
  WriteFile(MediaDir() / "big.mp3", content);
  Answer a = Get("/api/media/file/big.mp3", {}, {{"Range", "bytes=0-"}});
  ASSERT_EQ(206, a.status);
  EXPECT_EQ("bytes 0-2097151/10485760", a.Header("Content-Range"));
  EXPECT_EQ(content.substr(0, 2097152), a.body);
  a = Get("/api/media/file/big.mp3", {}, {{"Range", "bytes=8388608-"}});
  EXPECT_EQ("bytes 8388608-10485759/10485760", a.Header("Content-Range"));
  EXPECT_EQ(content.substr(8388608), a.body);
  // Without a Range header the whole file is sent as a descriptor, so file_length carries the size
  // and the body is not compared.
  a = Get("/api/media/file/big.mp3");
  EXPECT_EQ(200, a.status);
  EXPECT_EQ(10485760u, a.response.file_length);
}

// An empty file answers 200 even with a Range header. A missing file answers 404 with a JSON error
// body.
TEST_F(AudioFileServerTest, EmptyAndMissingFiles) {
  WriteFile(MediaDir() / "empty.mp3", "");
  Answer a = Get("/api/media/file/empty.mp3", {}, {{"Range", "bytes=0-99"}});
  EXPECT_EQ(200, a.status);
  EXPECT_EQ("", a.body);
  a = Get("/api/media/file/none.mp3");
  EXPECT_EQ(404, a.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Audio file not found.\"}", a.body);
  EXPECT_EQ("application/json; charset=utf-8", a.content_type);
}

}  // namespace
}  // namespace zavora::test

namespace zavora::test {
namespace {

// Random headers built from the characters that matter: whatever arrives, a
// part lies inside the file and is at most 2 MiB long.
TEST(DecideRange, RandomHeadersKeepTheInvariants) {
  // A fixed seed makes every run see the same 20000 headers, so a failure can be reproduced from
  // its logged header and size.
  std::mt19937_64 random(42);
  const std::string alphabet = "bytes=0123456789-, +\t9";
  for (int i = 0; i < 20000; ++i) {
    // Odd iterations prefix "bytes=" so most headers reach the range parser. Even ones test
    // headers without it.
    std::string header = i % 2 ? "bytes=" : "";
    std::size_t length = random() % 40;
    for (std::size_t k = 0; k < length; ++k) header += alphabet[random() % alphabet.size()];
    // Two draws in three use sizes under 5000 so random numbers often land near the end. The rest
    // go up to 2^40 to exercise the 2 MiB cap.
    const std::uint64_t size = random() % 3 ? random() % 5000 : random() % (std::uint64_t(1) << 40);
    RangeDecision d = DecideRange(header, size);
    if (d.kind != RangeDecision::kPart) continue;
    ASSERT_LE(d.start, d.end) << header << " / " << size;
    ASSERT_LT(d.end, size) << header << " / " << size;
    // Safe from wrap-around only because start <= end was asserted just above.
    ASSERT_LE(d.end - d.start + 1, kMaxPartBytes) << header << " / " << size;
  }
}

}  // namespace
}  // namespace zavora::test
