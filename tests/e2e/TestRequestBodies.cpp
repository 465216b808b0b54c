// Request bodies of the real executable: each route takes a body of its own
// size, and a larger one is answered 413 without being kept.
#include "common/Json.hpp"
#include "outside/Base64.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zavora;
using namespace zavora::test;

namespace {

constexpr const char *kTooLarge = "{\"ok\":false,\"error\":\"Request body is too large.\"}";

class RequestBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(engine_.AppDir() / "ui" / "stations_seed.json");
    ASSERT_TRUE(engine_.Start()) << engine_.Output();
  }
  // Only the head of a POST that declares `length` bytes: an answer arrives
  // only when the engine gives it without waiting for the body.
  std::string HeadOnly(const std::string &target, std::uint64_t length) {
    return RawRequest(engine_.Port(),
                      "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + std::to_string(length) + "\r\n\r\n",
                      5000);
  }

  EngineProcess engine_;
};

}  // namespace

TEST_F(RequestBodies, TheOpenErrorReportRefusesABodyOverItsLimit) {
  std::string answer = HeadOnly("/api/zavora/error-report", 400u << 20);
  EXPECT_EQ(0u, answer.find("HTTP/1.1 413")) << answer.substr(0, 200);
  EXPECT_NE(std::string::npos, answer.find(kTooLarge)) << answer;

  // Sent whole, a little over 1 MiB of report is refused the same way.
  std::string report = ToJson(json::object{{"section", "x"}, {"error_stack", std::string(1 << 20, 'a')}});
  HttpResult sent = Post(engine_.Url("/api/zavora/error-report"), report);
  EXPECT_EQ(413, sent.status);
  EXPECT_EQ(kTooLarge, sent.body);
  EXPECT_EQ("application/json; charset=utf-8", sent.Header("Content-Type"));
}

TEST_F(RequestBodies, TheRoutesForFilesAndSectionsStillTakeLargeBodies) {
  std::string audio(3 << 20, 'z');
  HttpResult upload = Post(engine_.Url("/api/media/upload"),
                           ToJson(json::object{{"fileName", "long.mp3"}, {"dataBase64", Base64Encode(audio)}}));
  EXPECT_EQ(200, upload.status) << upload.body;
  EXPECT_EQ(std::int64_t(audio.size()), JsonInt(ParseObjectOrEmpty(upload.body), "sizeBytes"));

  // The station list import decodes its JSON before its own limit applies;
  // long addresses keep the list under the cap of own stations.
  const std::string path(120, 'p');
  std::string list = "#EXTM3U\n";
  for (int i = 0; list.size() < (1u << 20) + 4096; ++i)
    list += "http://list.example/" + path + "/" + std::to_string(i) + "\n";
  HttpResult imported = Post(engine_.Url("/api/stations/import"), ToJson(json::object{{"content", list}}));
  EXPECT_EQ(200, imported.status) << imported.body.substr(0, 200);

  json::array stations;
  for (int i = 0; stations.size() < 20000; ++i)
    stations.push_back(json::object{{"id", "c" + std::to_string(i)}, {"name", "Station " + std::to_string(i)},
                                    {"url", "http://radio.example/" + std::to_string(i)}});
  std::string put = ToJson(json::object{{"section", "customStations"}, {"data", stations}});
  ASSERT_GT(put.size(), std::size_t(1) << 20);
  HttpResult written = Post(engine_.Url("/api/state/put"), put);
  EXPECT_EQ(200, written.status) << written.body.substr(0, 200);
}
