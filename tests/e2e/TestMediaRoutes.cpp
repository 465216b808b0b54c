// The media routes of the real executable, over HTTP, with a fake outside
// web server on 127.0.0.1.
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "outside/Base64.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <thread>

using namespace zavora;
using namespace zavora::test;
using namespace std::chrono_literals;

namespace {

// Byte i is (from + i) % 251, so Pattern(3, 250) gives 250, 0, 1. Each byte depends only on its
// absolute offset, so chunks made with from set to the bytes already sent join into
// Pattern(total).
std::string Pattern(std::size_t size, std::size_t from = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((from + i) % 251);
  return bytes;
}

std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a started engine on the built-in seed and a fake web server, web_, whose routes
// the test adds itself.
class MediaRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineProcess::Options options;
    engine_ = std::make_unique<EngineProcess>(options);
    std::filesystem::remove(engine_->AppDir() / "ui" / "stations_seed.json");
    ASSERT_TRUE(engine_->Start()) << engine_->Output();
  }
  json::object PostJson(const std::string &path, const std::string &body) {
    HttpResult r = Post(engine_->Url(path), body);
    EXPECT_EQ(200, r.status) << path << " " << r.body;
    return ParseObjectOrEmpty(r.body);
  }
  // Polls up to 1000 times, 10 ms apart, which is about ten seconds, and returns false if the
  // condition never held.
  bool WaitFor(const std::function<bool()> &condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // web_ is declared before engine_, so it is destroyed after the engine.
  TestHttpServer web_;
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(MediaRoutes, StreamRedirect) {
  // The url parameter is decoded and answered with a 302 to it. A javascript: address gets 400
  // with a JSON error instead.
  HttpResult r = Get(engine_->Url("/api/media/stream?url=http%3A%2F%2Fradio.example%2Flive"));
  EXPECT_EQ(302, r.status);
  EXPECT_EQ("http://radio.example/live", r.Header("Location"));
  r = Get(engine_->Url("/api/media/stream?url=javascript:alert(1)"));
  EXPECT_EQ(400, r.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Invalid audio address.\"}", r.body);
  EXPECT_EQ(404, Get(engine_->Url("/api/media/nothing")).status);
}

TEST_F(MediaRoutes, UploadedFileIsServedWithRanges) {
  const std::string audio = Pattern(3000);
  // The space in the name is stored as an underscore. Both "My%20Song.ogg" and "My_Song.ogg" then
  // serve the same file.
  json::object up = PostJson("/api/media/upload",
                             "{\"fileName\":\"My Song.ogg\",\"dataBase64\":" + JsonQuote(Base64Encode(audio)) + "}");
  EXPECT_EQ("My_Song.ogg", JsonString(up, "fileName"));

  HttpResult whole = Get(engine_->Url("/api/media/file/My%20Song.ogg"));
  EXPECT_EQ(200, whole.status);
  EXPECT_EQ(audio, whole.body);
  EXPECT_EQ("3000", whole.Header("Content-Length"));
  EXPECT_EQ("audio/ogg", whole.Header("Content-Type"));
  EXPECT_EQ("bytes", whole.Header("Accept-Ranges"));

  // The range 100-199 includes both ends, so it gives 100 bytes and Content-Range "bytes
  // 100-199/3000".
  HttpResult part = Get(engine_->Url("/api/media/file/My_Song.ogg"), {{"Range", "bytes=100-199"}});
  EXPECT_EQ(206, part.status);
  EXPECT_EQ("bytes 100-199/3000", part.Header("Content-Range"));
  EXPECT_EQ("100", part.Header("Content-Length"));
  EXPECT_EQ(audio.substr(100, 100), part.body);

  HttpResult bad = Get(engine_->Url("/api/media/file/My_Song.ogg"), {{"Range", "bytes=2000-1000"}});
  EXPECT_EQ(416, bad.status);
  EXPECT_EQ("bytes */3000", bad.Header("Content-Range"));

  // On the wire: the standard reason phrase, and a raw "../" that stays inside.
  std::string raw = RawRequest(engine_->Port(), "GET /api/media/file/My_Song.ogg HTTP/1.1\r\nHost: x\r\n"
                                                "Range: bytes=0-9\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(0u, raw.rfind("HTTP/1.1 206 Partial Content\r\n", 0)) << raw.substr(0, 80);
  // The raw "../" is resolved inside the media folder, giving a 404 with no database bytes in the
  // reply.
  raw = RawRequest(engine_->Port(), "GET /api/media/file/../../data/zavora_radio.sqlite3 HTTP/1.1\r\n"
                                    "Host: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(0u, raw.rfind("HTTP/1.1 404", 0)) << raw.substr(0, 80);
  EXPECT_EQ(std::string::npos, raw.find("SQLite format"));

  json::object files = ParseObjectOrEmpty(Get(engine_->Url("/api/media/files")).body);
  // totalBytes counts the single uploaded file, which is 3000 bytes.
  EXPECT_EQ(3000, JsonInt(files, "totalBytes"));
}

// The recorder's address of a station given as a playlist: the engine reads
// the playlist and answers the first stream that answers.
TEST_F(MediaRoutes, StreamOfAPlaylistStation) {
  // The stream the playlist points at, answering 2048 bytes of 'a'.
  web_.Route("/audio", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {{"Content-Type", "audio/mpeg"}}, std::string(2048, 'a'), {}};
  });
  const std::string audio = web_.Url("/audio");
  web_.Route("/station.pls", [audio](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {{"Content-Type", "audio/x-scpls"}}, "[playlist]\nFile1=" + audio + "\nNumberOfEntries=1\n", {}};
  });
  web_.Route("/empty.m3u", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {{"Content-Type", "audio/x-mpegurl"}}, "#EXTM3U\n", {}};
  });
  // The answer's url is the playlist's File1 entry, the /audio address.
  HttpResult r = Get(engine_->Url("/api/stations/stream?url=" + web_.Url("/station.pls")));
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ(audio, JsonString(ParseObjectOrEmpty(r.body), "url"));
  // A playlist with no entries gives 502 and names the reason.
  r = Get(engine_->Url("/api/stations/stream?url=" + web_.Url("/empty.m3u")));
  EXPECT_EQ(502, r.status) << r.body;
  EXPECT_EQ("The playlist names no streams.", JsonString(ParseObjectOrEmpty(r.body), "error"));
  // A file: address is refused with 400 before anything is fetched.
  EXPECT_EQ(400, Get(engine_->Url("/api/stations/stream?url=file%3A%2F%2F%2Fetc%2Fpasswd")).status);
}

TEST_F(MediaRoutes, IconIsCachedAndServedFromTheCache) {
  const std::string png = "\x89PNG\r\n\x1a\n" + Pattern(200);
  // The route captures png by reference, and png outlives every request made in this test.
  web_.Route("/logo.png", [&](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {{"Content-Type", "image/png"}}, png, {}};
  });
  for (int i = 0; i < 2; ++i) {
    HttpResult r = Get(engine_->Url("/api/media/icon?url=" + web_.Url("/logo.png")));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("image/png", r.Header("Content-Type"));
    EXPECT_EQ("public, max-age=604800", r.Header("Cache-Control"));
    EXPECT_EQ(png, r.body);
  }
  // The second fetch came from the engine's cache, so the web server saw exactly one request.
  EXPECT_EQ(1u, web_.Requests().size());
}

TEST_F(MediaRoutes, RecordingOfAStationStream) {
  // A finite show: recorded whole, byte for byte.
  web_.Route("/show", [](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    // The callback gets the count of bytes sent so far and returns the next chunk. An empty string
    // ends the body, here after 40 chunks of 1000 bytes, which is 40000 bytes.
    reply.stream = [](std::uint64_t sent) {
      std::this_thread::sleep_for(2ms);
      return sent >= 40000 ? std::string() : Pattern(1000, sent);
    };
    return reply;
  });
  json::object started =
      PostJson("/api/media/record/start", "{\"url\":" + JsonQuote(web_.Url("/show")) + ",\"station\":\"Jazz FM\"}");
  ASSERT_TRUE(JsonBool(started, "recording"));
  const std::string name = JsonString(started, "fileName");
  // JsonBool defaults to true here, so an answer without the key counts as still recording.
  ASSERT_TRUE(WaitFor([&] {
    return !JsonBool(ParseObjectOrEmpty(Get(engine_->Url("/api/media/record/status")).body), "recording", true);
  }));
  json::object stopped = PostJson("/api/media/record/stop", "");
  EXPECT_TRUE(JsonBool(stopped, "ok"));
  // The size covers all 40 chunks, and the served file must equal the whole stream.
  EXPECT_EQ(40000, JsonInt(stopped, "sizeBytes"));
  HttpResult file = Get(engine_->Url(JsonString(stopped, "localUrl")));
  EXPECT_EQ(Pattern(40000), file.body);

  // An endless stream still recording when the engine stops: kept.
  web_.Route("/live", [](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    // This callback never returns an empty chunk, so the stream never ends.
    reply.stream = [](std::uint64_t sent) {
      std::this_thread::sleep_for(5ms);
      return Pattern(1000, sent);
    };
    return reply;
  });
  started = PostJson("/api/media/record/start", "{\"url\":" + JsonQuote(web_.Url("/live")) + "}");
  const std::string live = JsonString(started, "fileName");
  ASSERT_TRUE(WaitFor([&] {
    return JsonInt(ParseObjectOrEmpty(Get(engine_->Url("/api/media/record/status")).body), "sizeBytes") > 5000;
  }));
  // The engine is stopped mid-recording. The kept file must hold more than 5000 bytes and be an
  // exact start of the stream, equal to Pattern of its own length.
  EXPECT_EQ(0, engine_->Stop());
  const std::string kept = ReadFile(engine_->DataDir() / "media" / live);
  EXPECT_GT(kept.size(), 5000u);
  EXPECT_EQ(Pattern(kept.size()), kept);
}

}  // namespace
