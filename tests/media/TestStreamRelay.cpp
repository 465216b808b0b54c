/*
 * Tests StreamRelay, which opens one upstream connection per station and shares it among the pages
 * listening to it. The relay strips ICY metadata from the audio, reports titles through the
 * now-playing and event routes, and reopens dropped or stalled upstreams. It starts a joining page
 * on a frame or page boundary, resolves playlists and turns failures into clear error answers.
 * RelayTest builds the relay lazily from options_, so each test can change options_ before its
 * first Open or Call. The station server server_ writes a recognisable byte pattern, so each test
 * can check exactly which audio offsets a listener received. The destructor sets closing_ first,
 * so that every streaming callback ends before the relay is torn down.
 */
#include "media/StreamRelay.hpp"

#include "MediaFixture.hpp"
#include "support/HttpClient.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TestHttpServer.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zavora::test {
namespace {

using namespace std::chrono_literals;

// The number of audio bytes between two metadata length bytes in IcyReply, advertised to the relay
// as icy-metaint.
constexpr std::size_t kMetaint = 1000;

// Polls every 10 ms until `limit`, then tests once more, so a condition that first holds at the
// deadline still counts.
bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Bytes 0, 1, 2, ... 250, 0, 1 ... from `from` on: audio whose every offset
// is recognisable.
std::string Pattern(std::size_t size, std::size_t from = 0) {
  // Byte k of the result is (from + k) % 251, so pieces made with consecutive `from` values join
  // into one pattern. For example, Pattern(3, 250) gives 250, 0, 1, and IcyReply's intervals i =
  // 0, 1, … join to Pattern(1000 × i).
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((from + i) % 251);
  return bytes;
}

// A first burst of audio several times the distance a joining page starts
// back from the newest audio.
constexpr std::size_t kBurstBytes = 256 * 1024;

// A whole answer with a body.
TestHttpServer::Reply Answer(int status, const std::string &type, std::string body) {
  // Builds a reply whose whole body is sent at once, labelled with `type`.
  TestHttpServer::Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", type}};
  reply.body = std::move(body);
  return reply;
}

// What a listener received from a streamed answer.
struct Pulled {
  std::string bytes;
  bool ended = false;
};

// Reads until `want` bytes arrived, the body ended, or `limit` passed.
void Pull(HttpResponse &response, Pulled &pulled, std::size_t want, std::chrono::milliseconds limit = 10s) {
  // On failure ASSERT_TRUE returns only from Pull; the calling test goes on with `pulled`
  // unchanged.
  ASSERT_TRUE(response.reader);
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[32768];
  while (pulled.bytes.size() < want && !pulled.ended && std::chrono::steady_clock::now() < until) {
    // A negative count ends the body; a read of 0 appends nothing and the loop keeps trying until
    // `want` or `limit`.
    long n = response.reader(buf, sizeof buf);
    if (n < 0) pulled.ended = true;
    else pulled.bytes.append(buf, std::size_t(n));
  }
}

// Station servers on 127.0.0.1 and a relay in front of them.
class RelayTest : public ::testing::Test {
 protected:
  // The short linger and stall times let a test see an idle upstream close, or a silent one
  // reopen, within seconds.
  RelayTest() {
    options_.linger_ms = 300;
    options_.stall_seconds = 1;
    options_.open_wait_ms = 8000;
    // Every listener gets the stream from its first byte.
    options_.join_bytes = std::size_t(1) << 30;
    options_.buffer_bytes = std::size_t(64) << 20;
    SetTitle("Caf\xE9 del Mar - Night");  // Windows-1252
    // Unless a test routes it anew, /icy is an endless ICY stream that never breaks.
    server_.Route("/icy", [this](const TestHttpServer::Request &) { return IcyReply(0); });
  }
  ~RelayTest() override {
    // Makes every stream callback return an empty piece so the server's connections end. The relay
    // and its upstreams then go while the server and the title are still alive.
    closing_ = true;
    relay_.reset();
  }

  StreamRelay &Relay() {
    // Built on first use, so options_ changed earlier in a test take effect.
    if (!relay_) relay_ = std::make_unique<StreamRelay>(options_);
    return *relay_;
  }

  void SetTitle(const std::string &title) {
    std::lock_guard<std::mutex> guard(title_lock_);
    title_ = title;
  }

  // An endless ICY stream: the audio pattern in intervals of kMetaint bytes,
  // the title block after every second interval, L = 0 after the others.
  // With `cut_after` > 0 the connection breaks after that many intervals.
  TestHttpServer::Reply IcyReply(int cut_after) {
    TestHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "audio/mpeg"},
                     {"icy-metaint", std::to_string(kMetaint)},
                     {"icy-name", "Radio Caf\xE9"},
                     {"icy-br", "128"}};
    reply.cut = cut_after > 0;
    auto interval = std::make_shared<std::uint64_t>(0);
    // The counter is shared by the pieces of one connection only, so each new connection starts
    // its pattern again from offset 0.
    reply.stream = [this, interval, cut_after](std::uint64_t) -> std::string {
      if (closing_ || (cut_after > 0 && *interval == std::uint64_t(cut_after))) return {};
      std::this_thread::sleep_for(1ms);
      std::string piece = Pattern(kMetaint, *interval * kMetaint);
      std::string block;
      if (*interval % 2 == 0) {
        std::lock_guard<std::mutex> guard(title_lock_);
        block = "StreamTitle='" + title_ + "';";
      }
      // Pads the block to a multiple of 16 and writes its length in 16-byte units. The first
      // title, 35 bytes, becomes 48 bytes with length byte 3. The odd intervals send length byte 0
      // and no block.
      block.resize((block.size() + 15) / 16 * 16, '\0');
      piece += char(block.size() / 16);
      piece += block;
      ++*interval;
      return piece;
    };
    return reply;
  }

  // Calls a relay route directly with a GET whose query is url=<url> unescaped, without going
  // through an HTTP server.
  HttpResponse Call(void (StreamRelay::*route)(const HttpRequest &, HttpResponse &), const std::string &url) {
    HttpRequest request;
    request.method = "GET";
    request.query = "url=" + url;
    HttpResponse response;
    (Relay().*route)(request, response);
    return response;
  }
  HttpResponse Open(const std::string &url) { return Call(&StreamRelay::ServeRelay, url); }
  json::object NowPlayingOf(const std::string &url) {
    return ParseObjectOrEmpty(Call(&StreamRelay::ServeNowPlaying, url).body);
  }
  // Counts the requests the station server has received for `path`, over every connection so far.
  int RequestsTo(const std::string &path) {
    int n = 0;
    for (const auto &request : server_.Requests()) n += request.path == path;
    return n;
  }

  // Read by the stream callbacks on the server's threads, hence atomic.
  std::atomic<bool> closing_{false};
  std::mutex title_lock_;  // guards title_
  std::string title_;
  // Outlives the relay, whose upstreams it serves; ends its connections
  // before the title its streams read goes away.
  TestHttpServer server_;
  RelayOptions options_;
  std::unique_ptr<StreamRelay> relay_;
};

TEST_F(RelayTest, AudioComesWithoutMetadataAndTitlesGoToNowPlaying) {
  const std::string url = server_.Url("/icy");
  HttpResponse events = Call(&StreamRelay::ServeNowPlayingEvents, url);
  EXPECT_EQ("text/event-stream", events.content_type);

  HttpResponse response = Open(url);
  ASSERT_EQ(200, response.status) << response.body;
  EXPECT_EQ("audio/mpeg", response.content_type);
  Pulled audio;
  // The 50000 bytes equal the bare pattern only if every length byte and title block was removed,
  // and none of the audio.
  Pull(response, audio, 50000);
  ASSERT_EQ(50000u, audio.bytes.size());
  EXPECT_EQ(Pattern(50000), audio.bytes);

  json::object now = NowPlayingOf(url);
  // "ok" must be the first key of the now-playing object.
  EXPECT_EQ("ok", now.begin()->key());
  EXPECT_EQ("playing", JsonString(now, "state"));
  // The Windows-1252 "\xE9" arrives as UTF-8 "\xC3\xA9", and the title is split at " - " into
  // artist and song.
  EXPECT_EQ("Caf\xC3\xA9 del Mar - Night", JsonString(now, "title"));
  EXPECT_EQ("Caf\xC3\xA9 del Mar", JsonString(now, "artist"));
  EXPECT_EQ("Night", JsonString(now, "song"));
  EXPECT_EQ("Radio Caf\xC3\xA9", JsonString(now, "name"));
  EXPECT_EQ(128, now.at("bitrate").to_number<int>());

  // The control bytes \x01 and \x1F are dropped from the reported title.
  SetTitle("Next \x01Song\x1F");
  EXPECT_TRUE(WaitFor([&] { return JsonString(NowPlayingOf(url), "title") == "Next Song"; }));
  now = NowPlayingOf(url);
  // Both titles are kept in history, with the newest first.
  ASSERT_EQ(2u, now.at("history").as_array().size());
  EXPECT_EQ("Next Song", JsonString(now.at("history").as_array()[0].as_object(), "title"));

  Pulled sent;
  const auto until = std::chrono::steady_clock::now() + 5s;
  // Asks for one byte more on each round, so it returns as soon as anything new arrives, until
  // "Next Song" shows up or 5 s pass.
  while (sent.bytes.find("Next Song") == std::string::npos && std::chrono::steady_clock::now() < until)
    Pull(events, sent, sent.bytes.size() + 1, 1s);
  // The event stream opens with a data line carrying the now-playing JSON, and events are
  // separated by a blank line.
  EXPECT_EQ(0u, sent.bytes.find("data: {\"ok\":true,")) << sent.bytes;
  EXPECT_NE(std::string::npos, sent.bytes.find("\"title\":\"Next Song\"")) << sent.bytes;
  EXPECT_NE(std::string::npos, sent.bytes.find("\n\n"));
}

TEST_F(RelayTest, ListenersShareOneUpstreamThatClosesWhenTheLastLeaves) {
  const std::string url = server_.Url("/icy");
  {
    HttpResponse first = Open(url);
    HttpResponse second = Open(url);
    ASSERT_EQ(200, first.status);
    ASSERT_EQ(200, second.status);
    Pulled a, b;
    Pull(first, a, 20000);
    Pull(second, b, 20000);
    // With join_bytes at 1 GiB both pages start from the first byte, so they hear the same audio
    // from one upstream.
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(1u, Relay().UpstreamConnections());
    EXPECT_EQ(1, RequestsTo("/icy"));
    EXPECT_EQ(1u, Relay().RunningStations());
  }
  // Both pages left: the upstream closes after the linger time.
  EXPECT_TRUE(WaitFor([&] { return Relay().RunningStations() == 0; }, 5s));
  EXPECT_EQ("stopped", JsonString(NowPlayingOf(url), "state"));
  HttpResponse again = Open(url);
  EXPECT_EQ(200, again.status);
  // UpstreamConnections counts every upstream opened so far, so reopening the stopped station
  // makes it 2.
  EXPECT_EQ(2u, Relay().UpstreamConnections());
}

TEST_F(RelayTest, ThePageThatOpensAStationHearsItsHeader) {
  // The ordinary join distance, and a station whose first burst is far larger.
  options_.join_bytes = RelayOptions{}.join_bytes;
  server_.Route("/tone.wav", [](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "audio/wav"}};
    auto sent = std::make_shared<int>(0);
    // The first piece is "RIFF" plus 4 × 256 KiB − 4 bytes, 1 MiB in all. Then about 400 pieces of
    // 4096 bytes follow, one every 5 ms, before the body ends.
    reply.stream = [sent](std::uint64_t) -> std::string {
      if (*sent == 0) {
        ++*sent;
        return "RIFF" + Pattern(4 * kBurstBytes - 4);
      }
      if ((*sent)++ > 400) return {};
      std::this_thread::sleep_for(5ms);
      return Pattern(4096);
    };
    return reply;
  });
  HttpResponse first = Open(server_.Url("/tone.wav"));
  ASSERT_EQ(200, first.status);
  Pulled pulled;
  Pull(first, pulled, 4);
  // The opening page receives byte 0, even though the burst is far larger than the ordinary join
  // distance.
  EXPECT_EQ("RIFF", pulled.bytes.substr(0, 4));
}

// An Ogg page: no checksum, which the relay does not read.
std::string OggPage(std::uint64_t granule, const std::string &body) {
  // Lays out "OggS", version 0, header type 0, the granule in 8 little-endian bytes, 12 zero
  // bytes, the segment count, the lacing and the body. A 3001-byte body gets 11 lacing values of
  // 255 and then 196.
  std::string page("OggS\0\0", 6);
  for (int i = 0; i < 8; ++i) page += char(granule >> (8 * i));
  page += std::string(12, '\0');  // serial, sequence, checksum
  std::string lacing;
  std::size_t left = body.size();
  while (left >= 255) {
    lacing += char(255);
    left -= 255;
  }
  lacing += char(left);
  page += char(lacing.size());
  return page + lacing + body;
}

// A WAV header of 16-bit stereo (4-byte frames) with an extra chunk before
// the samples.
std::string WavHeader() {
  auto le32 = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
    return out;
  };
  // PCM format 1 with 2 channels, 44100 Hz, 176400 bytes per second, a block align of 4 and 16
  // bits per sample. The RIFF and data sizes are all ones, and the 3-byte LIST chunk is padded to
  // an even length with '\0'.
  std::string fmt = le32(0x00020001) + le32(44100) + le32(44100 * 4) + le32(0x00100004);
  return "RIFF" + le32(0xFFFFFFFF) + "WAVE" + "fmt " + le32(16) + fmt + "LIST" + le32(3) + "abc" + '\0' + "data" +
         le32(0xFFFFFFFF);
}

TEST_F(RelayTest, APageThatJoinsGetsTheHeaderAndStartsWhereItsDecoderCan) {
  options_.join_bytes = RelayOptions{}.join_bytes;
  options_.buffer_bytes = RelayOptions{}.buffer_bytes;
  // Two header pages, both with granule 0, come before any audio page.
  const std::string ogg_header = OggPage(0, "\x01vorbis identification") + OggPage(0, "\x03vorbis comments");
  struct Case {
    const char *path;
    const char *type;
    std::string header;
    std::function<std::string(std::uint64_t)> unit;  // the n-th frame or page after the header
  } cases[] = {
      {"/live.wav", "audio/wav", WavHeader(), [](std::uint64_t) { return std::string("\x11\x22\x33\x44"); }},
      {"/live.ogg", "audio/ogg", ogg_header,
       [](std::uint64_t n) { return OggPage(1000 * (n + 1), Pattern(3000 + n % 7, n)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The case's fields are captured by copy, because the route is called later on the server's
    // threads.
    server_.Route(c.path, [this, type = c.type, header = c.header, unit = c.unit](const TestHttpServer::Request &) {
      TestHttpServer::Reply reply;
      reply.headers = {{"Content-Type", type}};
      auto pending = std::make_shared<std::string>(header);
      auto units = std::make_shared<std::uint64_t>(0);
      reply.stream = [this, unit, pending, units](std::uint64_t) -> std::string {
        // Ends the body once the test is closing, or after 200000 units.
        if (closing_ || *units > 200000) return {};
        std::this_thread::sleep_for(1ms);
        // Pieces of an odd size, so that no piece starts on a frame or page.
        while (pending->size() < 4097) *pending += unit((*units)++);
        // Hands out the next 4097 bytes and keeps the rest for the next pull, so the header and
        // the units run on across pieces.
        std::string piece = pending->substr(0, 4097);
        pending->erase(0, 4097);
        return piece;
      };
      return reply;
    });
    HttpResponse first = Open(server_.Url(c.path));
    ASSERT_EQ(200, first.status);
    Pulled opened;
    // Reads three ordinary join distances, so that the station holds audio far past its header
    // before the second page joins.
    Pull(first, opened, 3 * RelayOptions{}.join_bytes);
    ASSERT_EQ(c.header, opened.bytes.substr(0, c.header.size()));

    HttpResponse second = Open(server_.Url(c.path));
    ASSERT_EQ(200, second.status);
    Pulled joined;
    // The joining page gets the header again and then audio from a boundary its decoder can start
    // at.
    Pull(second, joined, c.header.size() + 16);
    ASSERT_GE(joined.bytes.size(), c.header.size() + 16);
    EXPECT_EQ(c.header, joined.bytes.substr(0, c.header.size()));
    std::string after = joined.bytes.substr(c.header.size());
    if (c.header == ogg_header) {
      EXPECT_EQ(0, after.compare(0, 5, std::string("OggS\0", 5)));
      // Bytes 6 to 13 of a page hold its granule, which is 0 on the header pages and 1000 × (n +
      // 1) on audio pages.
      EXPECT_NE(std::string(8, '\0'), after.substr(6, 8));  // an audio page, not a header page again
    } else {
      // The audio starts on a whole 4-byte frame, so the first two frames come out intact.
      EXPECT_EQ("\x11\x22\x33\x44\x11\x22\x33\x44", after.substr(0, 8));
    }
  }
}

TEST_F(RelayTest, APlaylistIsResolvedAndADeadEntrySkipped) {
  // A port from FreePort, on which nothing is listening, so the playlist's first entry cannot be
  // opened.
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort()) + "/gone";
  server_.Route("/list.pls", [&](const TestHttpServer::Request &) {
    return Answer(200, "audio/x-scpls",
                  "[playlist]\nNumberOfEntries=2\nFile1=" + dead + "\nFile2=" + server_.Url("/icy") + "\n");
  });
  server_.Route("/list.m3u", [&](const TestHttpServer::Request &) {
    // Labelled as plain text; a relative entry.
    return Answer(200, "text/plain", "#EXTM3U\n#EXTINF:-1,Radio\nicy\n");
  });
  for (const char *list : {"/list.pls", "/list.m3u"}) {
    HttpResponse response = Open(server_.Url(list));
    ASSERT_EQ(200, response.status) << list << " " << response.body;
    Pulled audio;
    Pull(response, audio, 5000);
    // Both lists lead to /icy from its first byte.
    EXPECT_EQ(Pattern(5000), audio.bytes) << list;
  }
}

TEST_F(RelayTest, ADroppedOrStalledUpstreamIsReopenedWhileThePageListens) {
  server_.Route("/drop", [this](const TestHttpServer::Request &) {
    // The first connection breaks after 20 intervals, later ones go on.
    return IcyReply(RequestsTo("/drop") == 1 ? 20 : 0);
  });
  server_.Route("/stall", [this](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply = IcyReply(0);
    // Only the first connection goes silent; later ones come from a plain IcyReply and keep
    // sending.
    if (RequestsTo("/stall") == 1) {
      auto inner = reply.stream;
      reply.stream = [this, inner](std::uint64_t sent) -> std::string {
        // After 10 intervals nothing more comes, until the test ends.
        if (sent >= 10 * (kMetaint + 1)) {
          // Waits up to 6 s, far beyond the 1 s stall time, unless the test is closing first.
          for (int i = 0; i < 600 && !closing_; ++i) std::this_thread::sleep_for(10ms);
          return {};
        }
        return inner(sent);
      };
    }
    return reply;
  });
  for (const char *path : {"/drop", "/stall"}) {
    const std::string url = server_.Url(path);
    HttpResponse events = Call(&StreamRelay::ServeNowPlayingEvents, url);
    std::atomic<bool> done{false};
    std::string states;
    // Collects event bytes on another thread while the main thread pulls audio, until `done` is
    // set.
    std::thread watcher([&] {
      Pulled sent;
      while (!done) Pull(events, sent, sent.bytes.size() + 1, 200ms);
      states = sent.bytes;
    });
    HttpResponse response = Open(url);
    ASSERT_EQ(200, response.status) << path;
    Pulled audio;
    // The listener's body keeps going across the drop or the stall, and 60000 bytes arrive within
    // 15 s.
    Pull(response, audio, 60000, 15s);
    done = true;
    watcher.join();
    EXPECT_FALSE(audio.ended) << path;
    EXPECT_EQ(60000u, audio.bytes.size()) << path;
    EXPECT_GE(RequestsTo(path), 2) << path;
    // The relay announced the reopening on the event stream.
    EXPECT_NE(std::string::npos, states.find("\"state\":\"reconnecting\"")) << path;
    // No metadata bytes leaked into the audio across the reopening.
    EXPECT_EQ(std::string::npos, audio.bytes.find("StreamTitle")) << path;
  }
}

TEST_F(RelayTest, AMetadataBlockCutShortNeverReachesTheAudioOrTheTitle) {
  server_.Route("/short", [this](const TestHttpServer::Request &) {
    if (RequestsTo("/short") > 1) {
      SetTitle("Back");
      return IcyReply(0);
    }
    // One interval, then a length byte promising 160 bytes of which only
    // the start arrives before the connection breaks.
    TestHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "audio/mpeg"}, {"icy-metaint", std::to_string(kMetaint)}};
    reply.cut = true;
    reply.stream = [](std::uint64_t sent) -> std::string {
      if (sent > 0) return {};
      // The length byte \x0A promises 10 × 16 = 160 bytes, but only the 17 bytes of
      // "StreamTitle='Lost" arrive.
      return Pattern(kMetaint) + "\x0AStreamTitle='Lost";
    };
    return reply;
  });
  const std::string url = server_.Url("/short");
  HttpResponse response = Open(url);
  ASSERT_EQ(200, response.status);
  Pulled audio;
  Pull(response, audio, 3 * kMetaint);
  ASSERT_EQ(3 * kMetaint, audio.bytes.size());
  // The first connection's interval, then the second connection's from its start.
  EXPECT_EQ(Pattern(kMetaint) + Pattern(2 * kMetaint), audio.bytes);
  EXPECT_TRUE(WaitFor([&] { return JsonString(NowPlayingOf(url), "title") == "Back"; }));
  // Only "Back" is in history; the cut title was never reported.
  EXPECT_EQ(1u, NowPlayingOf(url).at("history").as_array().size());
}

TEST_F(RelayTest, WhatCannotBeRelayedGetsAClearAnswer) {
  server_.Route("/page", [](const TestHttpServer::Request &) {
    return Answer(200, "text/html", "<!DOCTYPE html><html><body>Sorry</body></html>");
  });
  server_.Route("/disguised", [](const TestHttpServer::Request &) {
    // Labelled as audio, but the body is a page once its leading blanks are skipped.
    return Answer(200, "audio/mpeg", std::string(10, ' ') + "<html>" + std::string(100, 'x'));
  });
  server_.Route("/missing", [](const TestHttpServer::Request &) {
    return Answer(404, "audio/mpeg", "");
  });
  server_.Route("/empty.pls", [](const TestHttpServer::Request &) {
    return Answer(200, "audio/x-scpls", "[playlist]\nFile1=ftp://x/\n");
  });
  server_.Route("/live.m3u8", [](const TestHttpServer::Request &) {
    return Answer(200, "application/vnd.apple.mpegurl", "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts\n");
  });
  server_.Route("/busy", [](const TestHttpServer::Request &) { return Answer(503, "text/plain", "later"); });
  // Names of the reserved ".invalid" domain never resolve; "localhost" always does.
  ScopedEnv online("ZAVORA_ONLINE_CHECK_HOSTS", "localhost");
  struct Case {
    std::string url;
    int status;
    const char *error;
    const char *failure;  // the now-playing answer's: whether trying again may help
  };
  for (const Case &c : std::initializer_list<Case>{
           {server_.Url("/page"), 502, "That station sent a web page instead of audio.", "not-audio"},
           {server_.Url("/disguised"), 502, "That station sent a web page instead of audio.", "not-audio"},
           {server_.Url("/missing"), 502, "That station answered with an error (HTTP 404).", "refused"},
           {server_.Url("/busy"), 502, "That station answered with an error (HTTP 503).", "server"},
           {server_.Url("/empty.pls"), 502, "That station's playlist holds no stream addresses.", "not-audio"},
           {"http://127.0.0.1:" + std::to_string(FreePort()) + "/", 502, "That station's server is not taking listeners.",
            "refused"},
           {"http://gone-station.invalid/live", 502,
            "That station's server could not be found: the station may have closed or moved.", "not-found"},
           {"ftp://127.0.0.1/x", 400, "Invalid audio address.", ""},
           {"javascript:alert(1)", 400, "Invalid audio address.", ""},
           {"", 400, "Invalid audio address.", ""},
       }) {
    HttpResponse response = Open(c.url);
    EXPECT_EQ(c.status, response.status) << c.url;
    // A failure has no reader, only an error body.
    EXPECT_FALSE(response.reader) << c.url;
    json::object body = ParseObjectOrEmpty(response.body);
    EXPECT_EQ(false, body["ok"].as_bool()) << c.url;
    EXPECT_EQ(c.error, JsonString(body, "error")) << c.url;
    // For a 502, now-playing reports state "failed" with the same error, plus a failure kind
    // telling whether trying again may help.
    if (c.status == 502) {
      json::object now = NowPlayingOf(c.url);
      EXPECT_EQ("failed", JsonString(now, "state")) << c.url;
      EXPECT_EQ(c.error, JsonString(now, "error")) << c.url;
      EXPECT_EQ(c.failure, JsonString(now, "failure")) << c.url;
    }
  }

  // Where no name resolves at all, the listener is told they seem offline.
  {
    // Set to a name that never resolves, so the check finds no working name resolution and the
    // failure is "offline".
    ScopedEnv offline("ZAVORA_ONLINE_CHECK_HOSTS", "nothing-resolves.invalid");
    const std::string url = "http://another-station.invalid/live";
    HttpResponse response = Open(url);
    EXPECT_EQ(502, response.status);
    EXPECT_EQ("You seem to be offline. Check the internet connection, then try again.",
              JsonString(ParseObjectOrEmpty(response.body), "error"));
    EXPECT_EQ("offline", JsonString(NowPlayingOf(url), "failure"));
  }

  // HLS is handed to the page as it is.
  HttpResponse hls = Open(server_.Url("/live.m3u8"));
  // The HLS playlist is not relayed; the page is sent to its address with a 302.
  EXPECT_EQ(302, hls.status);
  EXPECT_EQ(server_.Url("/live.m3u8"), hls.Header("Location"));
}

TEST_F(RelayTest, TheNumberOfRelayedStationsIsBounded) {
  // The query makes the second address a different station, which is refused with 503 once one
  // station runs.
  options_.max_stations = 1;
  HttpResponse first = Open(server_.Url("/icy"));
  ASSERT_EQ(200, first.status);
  HttpResponse second = Open(server_.Url("/icy") + "?other=1");
  EXPECT_EQ(503, second.status);
  EXPECT_EQ("At most 1 stations can be played through the engine at once.",
            JsonString(ParseObjectOrEmpty(second.body), "error"));
  // The same station is shared, not refused.
  EXPECT_EQ(200, Open(server_.Url("/icy")).status);
}

class RelayRoutes : public MediaFixture {};

// Goes through MediaFixture's service routes rather than calling the relay directly.
TEST_F(RelayRoutes, TheMediaServiceAnswersTheRelayRoutes) {
  Answer relay = Get("/api/media/relay", "url=ftp%3A%2F%2Fx");
  EXPECT_EQ(400, relay.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Invalid audio address.\"}", relay.body);
  Answer now = Get("/api/media/now-playing", "url=http%3A%2F%2F127.0.0.1%2Fnever");
  EXPECT_EQ(200, now.status);
  // A station never opened reports "idle" with an empty history.
  EXPECT_EQ("idle", JsonString(now.Json(), "state"));
  EXPECT_EQ(0u, now.Json().at("history").as_array().size());
  Answer events = Get("/api/media/now-playing/events", "url=http://127.0.0.1/never");
  EXPECT_EQ(200, events.status);
  EXPECT_EQ("text/event-stream", events.content_type);
  EXPECT_TRUE(events.response.reader);
  // The relay route answers only GET; a POST finds no route.
  EXPECT_EQ(404, Post("/api/media/relay", "{}").status);
}

}  // namespace
}  // namespace zavora::test
