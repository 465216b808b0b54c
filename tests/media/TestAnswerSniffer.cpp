/*
 * Checks how AnswerSniffer classifies the start of an HTTP answer from its status, content type
 * and first bytes, and which bytes it keeps. The kinds are audio, playlist, HTTP error and not
 * audio. The main test feeds each case in one piece and one byte at a time and expects the same
 * decision both ways. It calls Finish only for answers that end while still undecided. The other
 * tests cover handing sniffed audio over, gathering a playlist body past kMaxPlaylistBytes, and
 * holding no more bytes once an answer is rejected.
 */
#include "media/AnswerSniffer.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace zavora::test {
namespace {

// Binary bytes that carry no playlist or page signature.
std::string Binary(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char(0xFF - i % 200);
  return bytes;
}

// Gives each kind a name so a failing EXPECT_STREQ prints words rather than numbers; values
// outside the cases print as ?.
const char *Name(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::kUndecided: return "undecided";
    case AnswerKind::kAudio: return "audio";
    case AnswerKind::kPlaylist: return "playlist";
    case AnswerKind::kHttpError: return "http error";
    case AnswerKind::kNotAudio: return "not audio";
  }
  return "?";
}

// In these cases 200 and 206 count as success and 199 and 300 do not. Audio needs kSniffBytes
// bytes unless the answer ends first. Playlist text is recognised even when labelled audio/mpeg,
// and an empty body typed as m3u still counts as a playlist.
TEST(AnswerSniffer, DecidesEachAnswerTheSameWhateverTheChunks) {
  const std::string mp3 = Binary(kSniffBytes);
  const std::string page = "  \r\n<html><head><title>Not found</title></head><body>Gone.</body></html>";
  struct Case {
    const char *label;
    long status;
    const char *content_type;
    std::string body;
    bool ended;  // the answer ends after `body`
    AnswerKind kind;
    PlaylistKind playlist;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"audio once the sniffing size is there", 200, "audio/mpeg", mp3, false, AnswerKind::kAudio,
            PlaylistKind::kNone},
           {"one byte short of the sniffing size", 200, "audio/mpeg", mp3.substr(1), false, AnswerKind::kUndecided,
            PlaylistKind::kNone},
           {"a short audio answer is decided at its end", 200, "audio/mpeg", mp3.substr(0, 10), true,
            AnswerKind::kAudio, PlaylistKind::kNone},
           {"an empty 200 answer counts as audio", 200, "", "", true, AnswerKind::kAudio, PlaylistKind::kNone},
           {"no status and no bytes stays undecided", 0, "", "", true, AnswerKind::kUndecided, PlaylistKind::kNone},
           {"206 is a success", 206, "audio/aac", mp3, false, AnswerKind::kAudio, PlaylistKind::kNone},
           {"404 page", 404, "text/html", page, true, AnswerKind::kHttpError, PlaylistKind::kNone},
           {"199 is no success", 199, "audio/mpeg", mp3, false, AnswerKind::kHttpError, PlaylistKind::kNone},
           {"300 is no success", 300, "audio/mpeg", mp3, false, AnswerKind::kHttpError, PlaylistKind::kNone},
           {"bytes without a status line", 0, "", "ICY", true, AnswerKind::kHttpError, PlaylistKind::kNone},
           {"a page labelled as audio", 200, "audio/mpeg", page, false, AnswerKind::kNotAudio, PlaylistKind::kNone},
           {"plain text that lists no address", 200, "text/plain", "Station offline.", true, AnswerKind::kNotAudio,
            PlaylistKind::kNone},
           {"json", 200, "application/json", R"({"error":"no such mount"})", true, AnswerKind::kNotAudio,
            PlaylistKind::kNone},
           {"an empty 200 html answer", 200, "text/html", "", true, AnswerKind::kNotAudio, PlaylistKind::kNone},
           {"pls labelled as audio", 200, "audio/mpeg", "[playlist]\nFile1=http://radio.test/live\nNumberOfEntries=1\n",
            true, AnswerKind::kPlaylist, PlaylistKind::kPls},
           {"m3u by its signature", 200, "text/plain", "#EXTM3U\nhttp://radio.test/live\n", true,
            AnswerKind::kPlaylist, PlaylistKind::kM3u},
           {"a bare address served as text", 200, "text/plain", "http://radio.test/live\n", true,
            AnswerKind::kPlaylist, PlaylistKind::kM3u},
           {"an empty answer typed as m3u", 200, "audio/x-mpegurl", "", true, AnswerKind::kPlaylist,
            PlaylistKind::kM3u},
           {"asx", 200, "", "<asx version=\"3.0\"><entry><ref href=\"http://radio.test/live\"/></entry></asx>", true,
            AnswerKind::kPlaylist, PlaylistKind::kAsx},
       }) {
    AnswerSniffer whole;
    AnswerSniffer bytewise;
    whole.Feed(c.status, c.content_type, c.body);
    // Feeding stops as soon as Kind leaves kUndecided, the way a caller would stop.
    for (char byte : c.body) {
      if (bytewise.Kind() != AnswerKind::kUndecided) break;
      bytewise.Feed(c.status, c.content_type, std::string_view(&byte, 1));
    }
    // Finish runs only when the answer ended undecided; the case with no status and no bytes stays
    // undecided even after it.
    if (c.ended) {
      if (whole.Kind() == AnswerKind::kUndecided) whole.Finish(c.status, c.content_type);
      if (bytewise.Kind() == AnswerKind::kUndecided) bytewise.Finish(c.status, c.content_type);
    }
    EXPECT_STREQ(Name(c.kind), Name(whole.Kind())) << c.label;
    EXPECT_STREQ(Name(c.kind), Name(bytewise.Kind())) << c.label << " (byte by byte)";
    EXPECT_EQ(c.playlist, whole.Playlist()) << c.label;
    // Only rejected kinds stop wanting more bytes, and an HTTP error must keep the status it was
    // fed.
    const bool rejected = c.kind == AnswerKind::kHttpError || c.kind == AnswerKind::kNotAudio;
    EXPECT_EQ(!rejected, whole.WantsMore()) << c.label;
    if (c.kind == AnswerKind::kHttpError) {
      EXPECT_EQ(c.status, whole.Status()) << c.label;
    }
  }
}

TEST(AnswerSniffer, AudioHandsOverEveryByteSniffed) {
  const std::string first = Binary(kSniffBytes + 37);
  AnswerSniffer sniffer;
  // Twenty bytes are too few to decide; the remaining kSniffBytes + 17 decide audio, and TakeHead
  // must return all kSniffBytes + 37 bytes in order and leave nothing held.
  ASSERT_EQ(AnswerKind::kUndecided, sniffer.Feed(200, "audio/mpeg", std::string_view(first).substr(0, 20)));
  ASSERT_EQ(AnswerKind::kAudio, sniffer.Feed(200, "audio/mpeg", std::string_view(first).substr(20)));
  EXPECT_EQ(first, sniffer.TakeHead());
  EXPECT_TRUE(sniffer.Held().empty());
  EXPECT_TRUE(sniffer.WantsMore());
}

TEST(AnswerSniffer, PlaylistBodyIsGatheredUpToItsLimit) {
  const std::string opening = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
  AnswerSniffer sniffer;
  sniffer.Feed(200, "application/vnd.apple.mpegurl", opening);
  ASSERT_EQ(AnswerKind::kUndecided, sniffer.Kind());
  const std::string line = "segment-000001.aac\n";
  std::string body = opening;
  // Lines are fed while the gathered text is at most kMaxPlaylistBytes, so the loop ends one line
  // past the limit, with WantsMore true on every pass before that.
  while (body.size() <= kMaxPlaylistBytes) {
    EXPECT_TRUE(sniffer.WantsMore()) << body.size();
    sniffer.Feed(200, "application/vnd.apple.mpegurl", line);
    body += line;
  }
  // Past the limit the text is decided as an m3u playlist; every byte fed is held and no more is
  // wanted.
  EXPECT_EQ(AnswerKind::kPlaylist, sniffer.Kind());
  EXPECT_EQ(PlaylistKind::kM3u, sniffer.Playlist());
  EXPECT_EQ(body, sniffer.Held());
  EXPECT_FALSE(sniffer.WantsMore());
}

TEST(AnswerSniffer, RejectedAnswerKeepsNoMoreBytes) {
  AnswerSniffer sniffer;
  // A 503 is rejected on its first feed; later bytes leave the held size unchanged and the status
  // stays 503.
  ASSERT_EQ(AnswerKind::kHttpError, sniffer.Feed(503, "text/html", Binary(kSniffBytes)));
  const std::size_t held = sniffer.Held().size();
  EXPECT_EQ(AnswerKind::kHttpError, sniffer.Feed(503, "text/html", Binary(100)));
  EXPECT_EQ(held, sniffer.Held().size());
  EXPECT_EQ(503, sniffer.Status());
}

}  // namespace
}  // namespace zavora::test
