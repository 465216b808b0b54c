/*
 * Tests live recording through the /api/media/record start, status and stop endpoints. The station
 * is the local radio_ server, and the fixture registers its stream routes. Start answers with the
 * chosen fileName. Status is polled with WaitFor until bytes arrive or the recording ends. Stop
 * returns the final record, including size, duration, localUrl and any split files, and leaves the
 * recorder idle. Recorded files are read from MediaDir and compared byte for byte with Pattern.
 */
#include "media/LiveRecorder.hpp"
#include "media/MediaFetcher.hpp"

#include "MediaFixture.hpp"
#include "support/TestHttpServer.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <thread>

namespace zavora::test {
namespace {

using namespace std::chrono_literals;

// Waits up to ten seconds for `condition`.
bool WaitFor(const std::function<bool()> &condition) {
  // 1000 polls 10 ms apart, plus one last check after the sleep-filled loop so a condition met at
  // the end still counts.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(LiveRecorder, RecordingNames) {
  // The name is taken in local time, so the stamp is built with mktime. tm_isdst = -1 lets mktime
  // decide daylight saving.
  std::tm parts{};
  parts.tm_year = 2026 - 1900;
  parts.tm_mon = 0;
  parts.tm_mday = 2;
  parts.tm_hour = 3;
  parts.tm_min = 4;
  parts.tm_sec = 5;
  parts.tm_isdst = -1;
  const std::time_t when = std::mktime(&parts);
  struct Case {
    const char *station, *ext, *expected;
  };
  // A station name with no ASCII letters leaves only the time stamp. An unknown extension becomes
  // mp3, a leading dot is dropped and case lowered. Slashes, dots and blanks become underscores,
  // and leading "../" path parts vanish. An extension holding a path falls back to mp3.
  for (const Case &c : std::initializer_list<Case>{
           {"Jazz FM", "aac", "rec_Jazz_FM_20260102_030405.aac"},
           {"Jazz FM", "xyz", "rec_Jazz_FM_20260102_030405.mp3"},
           {"Jazz FM", ".OGG", "rec_Jazz_FM_20260102_030405.ogg"},
           {"Live Radio", "mp3", "rec_Live_Radio_20260102_030405.mp3"},
           {"\xD0\xA0\xD0\xB0\xD0\xB4\xD0\xB8\xD0\xBE", "mp3", "rec_20260102_030405.mp3"},
           // Separators and dots stay part of the name and keep the time stamp.
           {"Radio 1.FM", "mp3", "rec_Radio_1_FM_20260102_030405.mp3"},
           {"AC/DC Radio", "mp3", "rec_AC_DC_Radio_20260102_030405.mp3"},
           {"../../etc", "mp3", "rec_etc_20260102_030405.mp3"},
           {"News", "../x", "rec_News_20260102_030405.mp3"},
       })
    EXPECT_EQ(c.expected, LiveRecorder::RecordingName(c.station, c.ext, when)) << c.station;
}

class LiveRecorderTest : public MediaFixture {
 protected:
  LiveRecorderTest() {
    // An endless stream: 1000 bytes of the pattern every 5 ms.
    radio_.Route("/live", [](const TestHttpServer::Request &) {
      TestHttpServer::Reply reply;
      reply.headers = {{"Content-Type", "audio/mpeg"}};
      // Pattern(1000, sent) continues the pattern at offset sent, so the whole stream equals
      // Pattern of its total length, which the tests compare against.
      reply.stream = [](std::uint64_t sent) {
        std::this_thread::sleep_for(5ms);
        return Pattern(1000, sent);
      };
      return reply;
    });
  }
  // Clears stall_ before the members are destroyed, so a Stalling reply stops waiting and radio_
  // can shut down.
  ~LiveRecorderTest() override { stall_ = false; }

  // A stream of exactly `total` bytes, sent slowly, then its end.
  void Finite(const std::string &path, std::size_t total) {
    radio_.Route(path, [total](const TestHttpServer::Request &) {
      TestHttpServer::Reply reply;
      // Sends chunks of at most 777 bytes and returns an empty string once sent reaches total,
      // ending the stream after exactly total bytes.
      reply.stream = [total](std::uint64_t sent) {
        std::this_thread::sleep_for(2ms);
        if (sent >= total) return std::string();
        return Pattern(std::min<std::size_t>(777, total - sent), sent);
      };
      return reply;
    });
  }
  // A stream that sends `first` bytes and then nothing while stall_ is set.
  void Stalling(const std::string &path, std::size_t first) {
    radio_.Route(path, [this, first](const TestHttpServer::Request &) {
      TestHttpServer::Reply reply;
      // After the first chunk it sleeps in 10 ms steps while stall_ is set, for up to 3000 steps
      // (30 s), then returns empty.
      reply.stream = [this, first](std::uint64_t sent) {
        if (sent == 0) return Pattern(first);
        for (int i = 0; i < 3000 && stall_; ++i) std::this_thread::sleep_for(10ms);
        return std::string();
      };
      return reply;
    });
  }

  // Wraps the given members in braces to form the JSON request body.
  Answer Start(const std::string &members) { return Post("/api/media/record/start", "{" + members + "}"); }
  json::object Status() { return Get("/api/media/record/status").Json(); }
  // Every stop answers 200, even when nothing was recorded, so the test checks that here.
  json::object Stop() {
    Answer a = Post("/api/media/record/stop", "");
    EXPECT_EQ(200, a.status);
    return a.Json();
  }

  std::atomic<bool> stall_{true};  // declared first: the server's threads read it until it stops
  TestHttpServer radio_;
};

TEST_F(LiveRecorderTest, RecordsExactlyTheBytesSent) {
  Finite("/show", 50000);
  Answer started = Start("\"url\":" + JsonQuote(radio_.Url("/show")) + ",\"station\":\"Jazz FM\",\"ext\":\"aac\"");
  ASSERT_EQ(200, started.status);
  json::object answer = started.Json();
  const std::string name = JsonString(answer, "fileName");
  EXPECT_TRUE(JsonBool(answer, "recording"));
  EXPECT_EQ("Jazz FM", JsonString(answer, "station"));
  EXPECT_EQ(0u, name.rfind("rec_Jazz_FM_", 0));
  EXPECT_TRUE(name.ends_with(".aac"));

  // The stream ends by itself: the recording is over, its fields stay.
  ASSERT_TRUE(WaitFor([&] { return !JsonBool(Status(), "recording", true); }));
  json::object status = Status();
  EXPECT_EQ(name, JsonString(status, "fileName"));
  EXPECT_EQ("Jazz FM", JsonString(status, "station"));
  // Once the stream has ended by itself, status still shows the name and station but a size of 0;
  // the byte count arrives with the stop.
  EXPECT_EQ(0, JsonInt(status, "sizeBytes", -1));
  EXPECT_EQ(kBrowserAgent, radio_.Requests().back().Header("User-Agent"));

  json::object stopped = Stop();
  EXPECT_TRUE(JsonBool(stopped, "ok"));
  EXPECT_FALSE(JsonBool(stopped, "recording", true));
  EXPECT_EQ(name, JsonString(stopped, "fileName"));
  EXPECT_EQ(50000, JsonInt(stopped, "sizeBytes"));
  // At 2 ms per 777-byte chunk, 50000 bytes take well under a second, so this checks that the
  // duration is rounded up to at least 1.
  EXPECT_GE(JsonInt(stopped, "durationSecs"), 1);
  EXPECT_EQ("/api/media/file/" + name, JsonString(stopped, "localUrl"));
  EXPECT_EQ(Pattern(50000), ReadFile(MediaDir() / name));
  // Collected: the recorder is idle again.
  EXPECT_EQ("", JsonString(Status(), "fileName"));
}

// With no station given, the name and status fall back to "Live Radio".
TEST_F(LiveRecorderTest, StopEndsALiveStreamAndKeepsWhatArrived) {
  Answer started = Start("\"url\":" + JsonQuote(radio_.Url("/live")));
  const std::string name = JsonString(started.Json(), "fileName");
  EXPECT_EQ(0u, name.rfind("rec_Live_Radio_", 0));
  EXPECT_TRUE(name.ends_with(".mp3"));
  ASSERT_TRUE(WaitFor([&] { return JsonInt(Status(), "sizeBytes") >= 20000; }));
  json::object status = Status();
  EXPECT_TRUE(JsonBool(status, "recording"));
  EXPECT_EQ("Live Radio", JsonString(status, "station"));

  json::object stopped = Stop();
  EXPECT_TRUE(JsonBool(stopped, "ok"));
  const std::string recorded = ReadFile(MediaDir() / name);
  // The reported size must match the file on disk, and the file must be an unbroken prefix of the
  // pattern.
  EXPECT_EQ(std::uint64_t(JsonInt(stopped, "sizeBytes")), recorded.size());
  EXPECT_EQ(Pattern(recorded.size()), recorded);
  // Nothing is written after the stop.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorded.size(), std::filesystem::file_size(MediaDir() / name));
}

TEST_F(LiveRecorderTest, RecordingsUnder256BytesAreDropped) {
  struct Case {
    std::size_t bytes;
    bool kept;
  };
  // The keep threshold is 256 bytes. 255 bytes are deleted and answered with ok false, an error
  // and no localUrl; 256 bytes are kept.
  for (const Case &c : std::initializer_list<Case>{{100, false}, {255, false}, {256, true}}) {
    const std::string path = "/short" + std::to_string(c.bytes);
    Finite(path, c.bytes);
    const std::string name = JsonString(Start("\"url\":" + JsonQuote(radio_.Url(path))).Json(), "fileName");
    ASSERT_TRUE(WaitFor([&] { return !JsonBool(Status(), "recording", true); }));
    json::object stopped = Stop();
    EXPECT_EQ(c.kept, JsonBool(stopped, "ok")) << c.bytes;
    EXPECT_EQ(c.kept ? std::int64_t(c.bytes) : 0, JsonInt(stopped, "sizeBytes")) << c.bytes;
    EXPECT_EQ(c.kept, std::filesystem::exists(MediaDir() / name)) << c.bytes;
    if (!c.kept) {
      EXPECT_EQ("Recording stopped before audio data arrived. Try recording for a few seconds.",
                JsonString(stopped, "error"));
      EXPECT_EQ(nullptr, JsonMember(stopped, "localUrl"));
    }
  }
  // An unreachable station ends at once and leaves nothing.
  const std::string name = JsonString(Start("\"url\":\"http://127.0.0.1:1/live\"").Json(), "fileName");
  ASSERT_TRUE(WaitFor([&] { return !JsonBool(Status(), "recording", true); }));
  EXPECT_FALSE(JsonBool(Stop(), "ok", true));
  EXPECT_FALSE(std::filesystem::exists(MediaDir() / name));
}

TEST_F(LiveRecorderTest, StopsAndStatusesWithoutARecording) {
  Answer a = Post("/api/media/record/stop", "");
  EXPECT_EQ(200, a.status);
  // With no recording, stop still returns the full record with zero values plus the error, while
  // status answers ok true.
  EXPECT_EQ("{\"ok\":false,\"recording\":false,\"fileName\":\"\",\"station\":\"\",\"sizeBytes\":0,\"durationSecs\":0,"
            "\"error\":\"Recording stopped before audio data arrived. Try recording for a few seconds.\"}",
            a.body);
  EXPECT_EQ("{\"ok\":true,\"recording\":false,\"fileName\":\"\",\"station\":\"\",\"sizeBytes\":0,\"durationSecs\":0}",
            Get("/api/media/record/status").body);
  // An empty address, a non-http scheme and an embedded newline each get the same 400 answer.
  for (const char *url : {"", "ftp://x/live", "http://x/\nlive"}) {
    Answer bad = Start("\"url\":" + JsonQuote(url));
    EXPECT_EQ(400, bad.status) << url;
    EXPECT_EQ("{\"ok\":false,\"error\":\"Start playing a live station first before recording.\"}", bad.body);
  }
}

TEST_F(LiveRecorderTest, DurationsInTheFirstSecond) {
  Stalling("/stall", 300);
  Start("\"url\":" + JsonQuote(radio_.Url("/stall")));
  // Read right after start, the duration is 0.
  EXPECT_EQ(0, JsonInt(Status(), "durationSecs", -1));
  // A stream that has gone silent is stopped at once all the same.
  ASSERT_TRUE(WaitFor([&] { return JsonInt(Status(), "sizeBytes") == 300; }));
  json::object stopped = Stop();
  // Stop must not wait out the 30 s stall. A recording of less than a second reports 1.
  EXPECT_EQ(1, JsonInt(stopped, "durationSecs"));
  EXPECT_EQ(300, JsonInt(stopped, "sizeBytes"));
}

TEST_F(LiveRecorderTest, ASecondStartStopsTheFirst) {
  const std::string url = JsonQuote(radio_.Url("/live"));
  const std::string first = JsonString(Start("\"url\":" + url + ",\"station\":\"One\"").Json(), "fileName");
  ASSERT_TRUE(WaitFor([&] { return JsonInt(Status(), "sizeBytes") >= 1000; }));
  // A bad address is rejected before touching the running recording.
  Answer bad = Start("\"url\":\"nonsense\"");
  EXPECT_EQ(400, bad.status);
  EXPECT_TRUE(JsonBool(Status(), "recording"));  // a bad start leaves it running

  const std::string second = JsonString(Start("\"url\":" + url + ",\"station\":\"One\"").Json(), "fileName");
  // Two starts for the same station in one second must not reuse a name, or the second would
  // overwrite the first file.
  EXPECT_NE(first, second);  // even within the same second
  json::object status = Status();
  EXPECT_EQ(second, JsonString(status, "fileName"));
  const std::string kept = ReadFile(MediaDir() / first);
  EXPECT_GE(kept.size(), 1000u);
  EXPECT_EQ(Pattern(kept.size()), kept);
  EXPECT_EQ(second, JsonString(Stop(), "fileName"));
}

TEST_F(LiveRecorderTest, ShutdownStopsTheRecordingAndKeepsTheFile) {
  const std::string name = JsonString(Start("\"url\":" + JsonQuote(radio_.Url("/live"))).Json(), "fileName");
  ASSERT_TRUE(WaitFor([&] { return JsonInt(Status(), "sizeBytes") >= 5000; }));
  // Destroying the manager must end the recording and keep what was written. Recreate gives the
  // fixture a manager again for the remaining teardown.
  manager_.reset();
  const std::string kept = ReadFile(MediaDir() / name);
  EXPECT_GE(kept.size(), 5000u);
  EXPECT_EQ(Pattern(kept.size()), kept);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(kept.size(), std::filesystem::file_size(MediaDir() / name));
  Recreate();
}

}  // namespace
}  // namespace zavora::test

namespace zavora::test {
namespace {

// A finished ICY stream of six intervals of 1000 bytes (interval i is all
// the letter 'a' + i): the first title after interval 0, the same title
// (L = 0) after interval 1, a new title after interval 2. "icy-br: 8"
// makes a second 1000 bytes.
std::string IcyShow() {
  // The blocks are built as in IcyBytes, padded with NULs to 16 bytes, with a length byte counting
  // 16-byte units. Intervals 3 to 5 carry a length byte of 0.
  std::string body;
  for (int i = 0; i < 6; ++i) {
    body += std::string(1000, char('a' + i));
    std::string block = i == 0 ? "StreamTitle='Artist A - One';" : i == 2 ? "StreamTitle='Artist B - Two';" : "";
    block.resize((block.size() + 15) / 16 * 16, '\0');
    body += char(block.size() / 16);
    body += block;
  }
  return body;
}

// Each letter becomes 1000 copies of itself, matching one ICY interval and one second at the
// stated bitrate.
std::string Letters(const char *letters) {
  std::string out;
  for (const char *c = letters; *c; ++c) out += std::string(1000, *c);
  return out;
}

TEST_F(LiveRecorderTest, SplitByTrackStartsAFileAtEachTitleWithTheOverlap) {
  // Metadata intervals are sent only when the request carries Icy-MetaData: 1. Without that header
  // the body is plain letters, so titles exist only if the recorder asks for them.
  radio_.Route("/icy", [](const TestHttpServer::Request &request) {
    TestHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "audio/mpeg"}, {"icy-br", "8"}};
    if (request.Header("Icy-MetaData") == "1") reply.headers.emplace_back("icy-metaint", "1000");
    reply.body = request.Header("Icy-MetaData") == "1" ? IcyShow() : Letters("abcdef");
    return reply;
  });
  const std::string one = LiveRecorder::TrackName("Artist A - One", "mp3");
  const std::string two = LiveRecorder::TrackName("Artist B - Two", "mp3");
  EXPECT_EQ("rec_Artist_A_-_One.mp3", one);
  struct Case {
    int overlap;
    const char *first, *second;
  };
  // Titles arrive after intervals a and c. With no overlap the files are "abc" and "def". With one
  // second (1000 bytes at 8 kbit/s), each file reaches one interval across the change: "abcd" and
  // "cdef".
  for (const Case &c : std::initializer_list<Case>{{0, "abc", "def"}, {1, "abcd", "cdef"}}) {
    Answer started = Start("\"url\":" + JsonQuote(radio_.Url("/icy")) +
                           ",\"station\":\"Jazz FM\",\"splitByTrack\":true,\"overlapSecs\":" +
                           std::to_string(c.overlap));
    ASSERT_EQ(200, started.status);
    ASSERT_TRUE(WaitFor([&] { return !JsonBool(Status(), "recording", true); }));
    json::object stopped = Stop();
    // The top-level fileName is the first track, and files lists both tracks in order.
    EXPECT_EQ(one, JsonString(stopped, "fileName")) << c.overlap;
    const json::array *files = JsonArray(stopped, "files");
    ASSERT_TRUE(files && files->size() == 2) << ToJson(stopped);
    EXPECT_EQ(two, JsonString(files->at(1).as_object(), "fileName"));
    EXPECT_EQ(Letters(c.first), ReadFile(MediaDir() / one)) << c.overlap;
    EXPECT_EQ(Letters(c.second), ReadFile(MediaDir() / two)) << c.overlap;
    std::filesystem::remove(MediaDir() / one);
    std::filesystem::remove(MediaDir() / two);
  }
}

// Asking for split files on a stream without titles gives one file named after the station and
// time. The answer has no files member.
TEST_F(LiveRecorderTest, SplitByTrackWithoutTitlesKeepsOneFile) {
  Finite("/plain", 6000);
  ASSERT_EQ(200, Start("\"url\":" + JsonQuote(radio_.Url("/plain")) +
                       ",\"station\":\"Jazz FM\",\"splitByTrack\":true,\"overlapSecs\":2")
                     .status);
  ASSERT_TRUE(WaitFor([&] { return !JsonBool(Status(), "recording", true); }));
  json::object stopped = Stop();
  const std::string name = JsonString(stopped, "fileName");
  EXPECT_EQ(0u, name.rfind("rec_Jazz_FM_", 0));
  EXPECT_EQ(nullptr, JsonMember(stopped, "files"));
  EXPECT_EQ(Pattern(6000), ReadFile(MediaDir() / name));
}

}  // namespace
}  // namespace zavora::test
