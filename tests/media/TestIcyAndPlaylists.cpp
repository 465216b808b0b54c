/*
 * Tests the parts of live streaming that need no network. It covers ICY demuxing across any
 * chunking, StreamTitle extraction, station text decoding and title splitting, and reading stream
 * headers. It also covers playlist detection and parsing, and the reconnect backoff.
 */
#include "media/IcyMetadata.hpp"
#include "media/Playlist.hpp"
#include "media/StreamRelay.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace zavora {
namespace {

// Audio of `intervals` x `metaint` bytes ('a', 'b', ...), each interval
// followed by the length byte and block given for it ("" = L 0).
std::string IcyBytes(std::size_t metaint, const std::vector<std::string> &blocks, std::string *audio) {
  // Builds the stream and appends the pure audio to *audio, so a test can compare the demuxer
  // output with it. Each block is padded with NULs to a multiple of 16, and the length byte counts
  // 16-byte units. Example: "StreamTitle='One';" has 18 bytes, so it is padded to 32 and preceded
  // by the byte 2.
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::string part(metaint, char('a' + i % 26));
    *audio += part;
    out += part;
    std::string block = blocks[i];
    block.resize((block.size() + 15) / 16 * 16, '\0');
    out += char(block.size() / 16);
    out += block;
  }
  return out;
}

TEST(IcyDemuxer, TakesBlocksOutWhateverThePieceSizes) {
  std::string audio;
  const std::string stream =
      IcyBytes(100, {"StreamTitle='One';", "", "", "StreamTitle='Two - Song';StreamUrl='';", ""}, &audio);
  // The piece sizes put chunk edges inside audio, on a length byte, and inside a block. 101 and
  // 117 are exactly one interval plus the length byte and plus a 16-byte block.
  for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(16), std::size_t(100), std::size_t(101),
                            std::size_t(117), stream.size()}) {
    IcyDemuxer demuxer(100);
    std::string out;
    std::vector<std::string> blocks;
    for (std::size_t at = 0; at < stream.size(); at += piece)
      demuxer.Feed(std::string_view(stream).substr(at, piece), out, blocks);
    EXPECT_EQ(audio, out) << "piece " << piece;
    // Five blocks were sent but three are empty (length byte 0); only the two with content are
    // reported.
    ASSERT_EQ(2u, blocks.size()) << "piece " << piece;
    EXPECT_EQ("StreamTitle='One';", blocks[0]);
    EXPECT_EQ("StreamTitle='Two - Song';StreamUrl='';", blocks[1]);
  }
}

TEST(IcyDemuxer, NoIntervalMeansAllAudioAndAnUnfinishedBlockIsNeverAudio) {
  // With an interval of 0, nothing is treated as metadata, so even a byte that looks like a length
  // byte passes through as audio.
  IcyDemuxer plain(0);
  std::string out;
  std::vector<std::string> blocks;
  plain.Feed("abc\x01xyz", out, blocks);
  EXPECT_EQ("abc\x01xyz", out);

  // The length byte promises 160 bytes; the connection ends after 20.
  IcyDemuxer cut(4);
  out.clear();
  // Only the four audio bytes come out. The 20 bytes of the unfinished block are neither output as
  // audio nor reported as a block.
  cut.Feed("abcd\x0AStreamTitle='Lost'", out, blocks);
  EXPECT_EQ("abcd", out);
  EXPECT_TRUE(blocks.empty());
}

TEST(IcyMetadata, StreamTitles) {
  struct Case {
    const char *block;
    const char *title;  // nullptr: none
  };
  // The title runs to the closing quote followed by ';', so an apostrophe inside it survives. A
  // title that is unterminated or absent, or a block with non-text bytes before or after it, gives
  // no title.
  for (const Case &c : std::initializer_list<Case>{
           {"StreamTitle='Artist - Song';", "Artist - Song"},
           {"StreamTitle='Guns N' Roses - Patience';StreamUrl='http://x';", "Guns N' Roses - Patience"},
           {"StreamTitle='';", ""},
           {"StreamUrl='http://x';StreamTitle='B';", "B"},
           {"StreamTitle='No end", nullptr},
           {"StreamUrl='x';", nullptr},
           // A length byte that pointed past the real block: audio follows.
           {"StreamTitle='Good';\xFF\xFB\x90\x64\x11", nullptr},
           {"\xFF\xFB\x90StreamTitle='x';", nullptr},
       }) {
    std::optional<std::string> title = StreamTitleOf(c.block);
    if (c.title) {
      ASSERT_TRUE(title) << c.block;
      EXPECT_EQ(c.title, *title) << c.block;
    } else {
      EXPECT_FALSE(title) << c.block;
    }
  }
}

TEST(IcyMetadata, StationTextIsCleanUtf8) {
  struct Case {
    const char *raw, *text;
  };
  // Valid UTF-8 is kept as is. Bytes that are not valid UTF-8 are read as Windows-1252, quotes and
  // the euro sign included. Control characters are dropped without leaving a space, C1 controls
  // encoded in UTF-8 included, and the ends are trimmed.
  for (const Case &c : std::initializer_list<Case>{
           {"Beyonc\xC3\xA9 - Halo", "Beyonc\xC3\xA9 - Halo"},
           {"Beyonc\xE9 - Halo", "Beyonc\xC3\xA9 - Halo"},             // Windows-1252
           {"\x93Quoted\x94 \x80", "\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x82\xAC"},
           {" Line\nbreak\tand\x7F del ", "Linebreakand del"},
           {"C1 \xC2\x85here", "C1 here"},
           {"\xD0\xA0\xD0\xB0\xD0\xB4\xD0\xB8\xD0\xBE", "\xD0\xA0\xD0\xB0\xD0\xB4\xD0\xB8\xD0\xBE"},
       })
    EXPECT_EQ(c.text, DecodeStationText(c.raw)) << c.raw;

  struct Split {
    const char *title, *artist, *song;
  };
  // Splits at the first spaced " - ", so "Jay-Z" stays whole and "A - B - C" keeps "B - C" as the
  // song. No separator, or an empty artist, leaves both parts empty.
  for (const Split &c : std::initializer_list<Split>{
           {"Artist - Song", "Artist", "Song"},
           {"A - B - C", "A", "B - C"},
           {"Jay-Z - Song", "Jay-Z", "Song"},
           {"News at ten", "", ""},
           {" - Song", "", ""},
       }) {
    TitleParts parts = SplitTitle(c.title);
    EXPECT_EQ(c.artist, parts.artist) << c.title;
    EXPECT_EQ(c.song, parts.song) << c.title;
  }
}

TEST(IcyMetadata, HeadersOfTheLastAnswerCount) {
  StreamHeaders headers;
  // Two header blocks, each ended by an empty line. Only the final answer's values count, so the
  // redirect's metaint of 99 is replaced. The content type is lowercased and loses its parameters,
  // the name is decoded, the genre trimmed, and the bitrate taken from the first number of
  // "128,128".
  for (const char *line : {"HTTP/1.1 302 Found", "Location: http://b/", "icy-metaint: 99", "",
                           "ICY 200 OK", "Content-Type: Audio/MPEG; charset=x", "icy-metaint: 16000",
                           "icy-name: Caf\xE9 Radio", "icy-genre:  Jazz ", "icy-br: 128,128", ""})
    headers.TakeLine(line);
  EXPECT_EQ(200, headers.status);
  EXPECT_EQ("audio/mpeg", headers.content_type);
  EXPECT_EQ(16000u, headers.metaint);
  EXPECT_EQ("Caf\xC3\xA9 Radio", headers.name);
  EXPECT_EQ("Jazz", headers.genre);
  EXPECT_EQ(128, headers.bitrate);
  // Negative, too large or non-numeric intervals each reset metaint to 0 rather than keeping the
  // old 16000.
  for (const char *bad : {"icy-metaint: -5", "icy-metaint: 99999999999", "icy-metaint: x"}) {
    headers.TakeLine(bad);
    EXPECT_EQ(0u, headers.metaint) << bad;
  }
}

TEST(Playlist, Detection) {
  using K = PlaylistKind;
  struct Case {
    const char *type, *head;
    K kind;
  };
  // Bracketed PLS headings are found in the body whatever the label, even after a byte-order mark
  // and blanks and in any case. A bare address line counts as M3U only under a non-audio type;
  // under audio/mpeg it is expected to be kNone.
  for (const Case &c : std::initializer_list<Case>{
           {"audio/x-scpls", "[playlist]\nFile1=http://a/", K::kPls},
           {"audio/mpeg", "[playlist]\r\nNumberOfEntries=1", K::kPls},   // mislabelled .pls
           {"", "\xEF\xBB\xBF  [Playlist]", K::kPls},
           {"video/x-ms-asf", "[Reference]\r\nRef1=http://a/", K::kPls},
           {"audio/x-mpegurl", "http://a/stream\n", K::kM3u},
           {"text/plain", "#EXTM3U\n#EXTINF:-1,x\nhttp://a/", K::kM3u},
           {"application/vnd.apple.mpegurl", "#EXTM3U\n#EXT-X-VERSION:3", K::kM3u},
           {"text/plain", "https://a/live.mp3\r\n", K::kM3u},
           {"application/xspf+xml", "<?xml version=\"1.0\"?><playlist", K::kXspf},
           {"application/xml", "<?xml version=\"1.0\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">",
            K::kXspf},
           {"video/x-ms-asf", "<ASX version=\"3.0\"><Entry>", K::kAsx},
           {"audio/mpeg", "\xFF\xFB\x90\x64", K::kNone},
           {"audio/mpeg", "http://looks-like-text-but-is-labelled-audio", K::kNone},
           {"text/html", "<!DOCTYPE html><html>", K::kNone},
           {"", "OggS\x00\x02", K::kNone},
       })
    EXPECT_EQ(c.kind, DetectPlaylist(c.type, c.head)) << c.type << " | " << c.head;

  // An M3U body is promoted to HLS when it has segment or variant tags. A plain #EXTINF list stays
  // M3U.
  EXPECT_EQ(K::kHls, RefinePlaylistKind(K::kM3u, "#EXTM3U\n#EXT-X-TARGETDURATION:10\nseg1.ts\n"));
  EXPECT_EQ(K::kHls, RefinePlaylistKind(K::kM3u, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n"));
  EXPECT_EQ(K::kM3u, RefinePlaylistKind(K::kM3u, "#EXTM3U\n#EXTINF:-1,Radio\nhttp://a/\n"));
}

TEST(Playlist, Entries) {
  using K = PlaylistKind;
  using V = std::vector<std::string>;
  struct Case {
    K kind;
    const char *body;
    V entries;
  };
  for (const Case &c : std::initializer_list<Case>{
           {K::kPls, "[playlist]\nFile2=http://b/\nTitle1=x\nfile1 = http://a/ \nFile3=ftp://c/\nNumberOfEntries=3\n",
            V{"http://a/", "http://b/"}},
           {K::kPls, "[Reference]\r\nRef1=http://a/live?MSWMExt=.asf\r\n", V{"http://a/live?MSWMExt=.asf"}},
           {K::kM3u, "#EXTM3U\r\n#EXTINF:-1,One\r\nhttp://a/1\r\n\r\nhttp://a/1\r\nhttps://b/2\r\n",
            V{"http://a/1", "https://b/2"}},
           {K::kM3u, "live.mp3\n/root.aac\n//cdn/x\n", V{"http://host/dir/live.mp3", "http://host/root.aac", "http://cdn/x"}},
           {K::kM3u, "javascript:alert(1)\nfile:///etc/passwd\n", V{}},
           {K::kXspf,
            "<playlist><trackList><track><location>http://a/?x=1&amp;y=2</location></track>"
            "<track><Location> https://b/ </Location></track></trackList></playlist>",
            V{"http://a/?x=1&y=2", "https://b/"}},
           {K::kAsx, "<asx><entry><REF HREF=\"http://a/1\"/></entry><entry><ref href='mms://x'/><ref href='http://b/2'/></entry></asx>",
            V{"http://a/1", "http://b/2"}},
       })
    EXPECT_EQ(c.entries, ParsePlaylist(c.kind, c.body, "http://host/dir/list.m3u?x=1")) << c.body;
}

TEST(StreamRelay, ReconnectWaitsGrowAndStopGrowing) {
  struct Case {
    int failures;
    std::uint64_t ms;
  };
  // Zero failures means no wait. After that the wait is 250 ms doubled per failure: 6 failures
  // give 250 x 2^5 = 8000 and 7 would give 16000, which is capped at 10000. A million failures
  // must also give the cap, with no overflow.
  for (const Case &c : std::initializer_list<Case>{
           {0, 0}, {1, 250}, {2, 500}, {3, 1000}, {4, 2000}, {6, 8000}, {7, 10000}, {50, 10000}, {1000000, 10000}})
    EXPECT_EQ(c.ms, ReconnectDelayMs(c.failures)) << c.failures;
}

}  // namespace
}  // namespace zavora
