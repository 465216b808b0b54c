/*
 * Tests StreamStart, which reads the start of a stream and keeps the header a later listener must
 * hear first. It also picks where in later bytes such a listener can start. For WAV the header
 * reaches the end of the data chunk header, and for Ogg it covers the leading pages up to the
 * first audio page. MP3 has no header. Each case is fed whole and one byte at a time with the same
 * results, so StreamStart must keep its state across Feed calls.
 */
#include "media/StreamStart.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavora::test {
namespace {

std::string Le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
  return out;
}

// Builds a page with one lacing value, so it holds bodies of less than 255 bytes only.
std::string OggPage(std::uint64_t granule, const std::string &body) {
  std::string page("OggS\0\0", 6);
  for (int i = 0; i < 8; ++i) page += char(granule >> (8 * i));
  page += std::string(12, '\0');
  page += char(1);
  page += char(body.size());
  return page + body;
}

// PCM format 1 with 1 channel, 8000 Hz, 16000 bytes per second, a block align of 2 and 16 bits per
// sample.
const std::string kFmt = "fmt " + Le32(16) + Le32(0x00010001) + Le32(8000) + Le32(16000) + Le32(0x00100002);
const std::string kWav = "RIFF" + Le32(0) + "WAVE" + kFmt + "data" + Le32(0);
// The middle page's granule is all ones, as on a page where no packet ends, and it still counts as
// header.
const std::string kOggHeader = OggPage(0, "id") + OggPage(~0ull, "setup part") + OggPage(0, "setup end");

// The header found in a stream fed one byte at a time, then in one piece.
TEST(StreamStart, KeepsTheHeaderOfFormatsThatHaveOne) {
  struct Case {
    const char *name;
    std::string stream;
    bool complete;
    std::string header;
  } cases[] = {
      {"mp3", "\xFF\xFB\x90\x00 and frames", true, ""},
      {"short mp3", "ID3", true, ""},
      {"wav", kWav + "\x01\x02\x03\x04", true, kWav},
      {"wav with odd chunk first", "RIFF" + Le32(0) + "WAVE" + "junk" + Le32(1) + "x" + '\0' + kFmt + "data" + Le32(0),
       true, "RIFF" + Le32(0) + "WAVE" + "junk" + Le32(1) + "x" + '\0' + kFmt + "data" + Le32(0)},
      {"wav cut in its chunks", kWav.substr(0, 30), false, ""},
      {"wav samples before format", "RIFF" + Le32(0) + "WAVE" + "data" + Le32(0) + "12345678", true, ""},
      {"ogg", kOggHeader + OggPage(480, "audio"), true, kOggHeader},
      {"ogg header pages only so far", kOggHeader, false, ""},
      {"ogg audio first", OggPage(480, "audio") + OggPage(960, "audio"), true, ""},
      {"ogg broken after header page", OggPage(0, "id") + "garbage that is not a page at all", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StreamStart whole;
    whole.Feed(c.stream);
    EXPECT_EQ(c.complete, whole.Complete());
    EXPECT_EQ(c.header, whole.Header());
    StreamStart bytewise;
    for (char ch : c.stream) bytewise.Feed(std::string_view(&ch, 1));
    EXPECT_EQ(c.complete, bytewise.Complete());
    EXPECT_EQ(c.header, bytewise.Header());
  }
}

TEST(StreamStart, AJoiningPageStartsOnAFrameOrAPage) {
  StreamStart wav;
  wav.Feed(kWav + "abcdefgh");  // 2-byte frames
  const std::uint64_t data = kWav.size();
  // The first argument is the stream offset of the view's first byte, and the result is the index
  // where a joiner can start. The view starting at data + 4 is already on a 2-byte frame, so 0;
  // the one at data + 3 needs 1. A view that ends before the next boundary, such as data + 1 with
  // one byte, gives npos.
  EXPECT_EQ(0u, wav.StartOffset(data + 4, "cdef"));
  EXPECT_EQ(1u, wav.StartOffset(data + 3, "bcdef"));
  EXPECT_EQ(3u, wav.StartOffset(data - 3, "xyzabc"));  // from inside the header: at the samples
  EXPECT_EQ(std::string_view::npos, wav.StartOffset(data + 1, "b"));

  StreamStart ogg;
  ogg.Feed(kOggHeader + OggPage(480, "audio"));
  const std::string audio = OggPage(960, "more");
  EXPECT_EQ(0u, ogg.StartOffset(1000, audio));
  // The page begins after the 4 bytes of "tail". Below, "OggS" followed by \x01 instead of version
  // 0 is not taken as a page.
  EXPECT_EQ(4u, ogg.StartOffset(1000, "tailOggS" + audio.substr(4)));
  EXPECT_EQ(std::string_view::npos, ogg.StartOffset(1000, "no page here, OggS\x01 either"));

  StreamStart mp3;
  mp3.Feed("\xFF\xFB\x90\x00");
  // With no header, any offset of an MP3 stream is a starting point.
  EXPECT_EQ(0u, mp3.StartOffset(12345, "anything"));
}

}  // namespace
}  // namespace zavora::test
