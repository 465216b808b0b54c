// The stream relay of the real executable: against a real stream server
// (Debian's icecast2, fed a generated tone by ffmpeg, both started here in a
// temporary folder on a free loopback port; skipped when the tools are not
// installed, `make test` installs them), and the engine stopping while a
// page listens.
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "outside/Process.hpp"
#include "support/BackgroundProcess.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

using namespace zavora;
using namespace zavora::test;
using namespace std::chrono_literals;

namespace {

bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

std::string IcecastConfig(const std::filesystem::path &dir, int port) {
  // As root icecast2 refuses to start unless it drops to another user.
  std::string owner = ::geteuid() == 0
                          ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
                          : "";
  return "<icecast><limits><clients>20</clients><sources>2</sources><burst-size>0</burst-size></limits>"
         "<authentication><source-password>sourcepw</source-password><admin-user>admin</admin-user>"
         "<admin-password>adminpw</admin-password></authentication>"
         "<hostname>127.0.0.1</hostname>"
         "<listen-socket><port>" + std::to_string(port) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
         "<fileserve>0</fileserve>"
         "<paths><basedir>" + dir.string() + "</basedir><logdir>" + dir.string() + "</logdir>"
         "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
         "<logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog><loglevel>2</loglevel></logging>"
         "<security><chroot>0</chroot>" + owner + "</security></icecast>";
}

TEST(RelayIcecast, TheRelayGivesCleanAudioAndTheTitlesAsTheyChange) {
  for (const char *tool : {"icecast2", "ffmpeg", "ffprobe"})
    if (!FindProgram(tool)) GTEST_SKIP() << tool << " is not installed";

  TempDir dir;
  ::chmod(dir.Path().c_str(), 0777);  // icecast2 writes its logs as "nobody"
  const int port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::filesystem::path config = dir.Path() / "icecast.xml";
  std::ofstream(config) << IcecastConfig(dir.Path(), port);
  Background icecast({"icecast2", "-c", config.string()});
  ASSERT_TRUE(WaitFor([&] { return Get(base + "/").status != 0; }, 10s)) << "icecast2 did not start";

  Background tone({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100", "-c:a", "libmp3lame", "-b:a", "128k", "-content_type",
                   "audio/mpeg", "-ice_name", "Tone Radio", "-f", "mp3",
                   "icecast://source:sourcepw@127.0.0.1:" + std::to_string(port) + "/tone.mp3"});
  auto set_title = [&](const std::string &song) {
    return Get("http://admin:adminpw@127.0.0.1:" + std::to_string(port) +
               "/admin/metadata?mount=/tone.mp3&mode=updinfo&song=" + ReplaceAll(song, " ", "+"))
               .status == 200;
  };
  ASSERT_TRUE(WaitFor([&] { return set_title("First Artist - First Song"); }, 15s)) << "no source on icecast2";

  EngineProcess engine;
  ASSERT_TRUE(engine.Start());
  const std::string station = base + "/tone.mp3";
  // HTTP/1.0: the body comes as it is, not in chunks, until the socket closes.
  std::string answer;
  std::thread listener([&] {
    answer = RawRequest(engine.Port(), "GET /api/media/relay?url=" + station + " HTTP/1.0\r\n\r\n", 9000);
  });
  const std::string now_playing = engine.Url("/api/media/now-playing?url=" + station);
  EXPECT_TRUE(WaitFor([&] { return Contains(Get(now_playing).body, "\"title\":\"First Artist - First Song\""); }, 8s))
      << Get(now_playing).body;
  ASSERT_TRUE(set_title("Second Artist - Second Song"));
  EXPECT_TRUE(WaitFor([&] { return Contains(Get(now_playing).body, "\"song\":\"Second Song\""); }, 8s))
      << Get(now_playing).body;
  listener.join();

  json::object now = ParseObjectOrEmpty(Get(now_playing).body);
  EXPECT_EQ("Tone Radio", JsonString(now, "name"));
  EXPECT_EQ(2u, now.at("history").as_array().size());

  size_t body_at = answer.find("\r\n\r\n");
  ASSERT_NE(std::string::npos, body_at) << answer.substr(0, 300);
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 200") || StartsWith(answer, "HTTP/1.1 200")) << answer.substr(0, 300);
  EXPECT_NE(std::string::npos, answer.substr(0, body_at).find("audio/mpeg"));
  const std::string audio = answer.substr(body_at + 4);
  ASSERT_GT(audio.size(), 50000u);  // 128 kbit/s for several seconds
  EXPECT_EQ(std::string::npos, audio.find("StreamTitle"));

  // Every frame decodes: a metadata block left in the audio would break one.
  const std::filesystem::path file = dir.Path() / "relayed.mp3";
  std::ofstream(file, std::ios::binary) << audio;
  ProcessResult decoded = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"}, 60s);
  EXPECT_EQ(0, decoded.exit_code);
  EXPECT_EQ("", decoded.output);
  ProcessResult probed = RunProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                     file.string()}, 60s);
  EXPECT_EQ("mp3", Trim(probed.output));
}

TEST(Relay, TheEngineStopsInOrderWhilePagesListen) {
  TestHttpServer radio;
  std::atomic<bool> closing{false};
  radio.Route("/live", [&](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "audio/aac"}};
    reply.stream = [&](std::uint64_t) -> std::string {
      if (closing) return {};
      std::this_thread::sleep_for(20ms);
      return std::string(800, 'a');
    };
    return reply;
  });
  EngineProcess engine;
  ASSERT_TRUE(engine.Start());
  const std::string station = radio.Url("/live");
  std::string audio, events;
  std::thread page([&] {
    audio = RawRequest(engine.Port(), "GET /api/media/relay?url=" + station + " HTTP/1.1\r\nHost: x\r\n\r\n", 20000);
  });
  std::thread titles([&] {
    events = RawRequest(engine.Port(),
                        "GET /api/media/now-playing/events?url=" + station + " HTTP/1.1\r\nHost: x\r\n\r\n", 20000);
  });
  std::this_thread::sleep_for(1500ms);
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(0, engine.Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
  page.join();
  titles.join();
  closing = true;
  EXPECT_NE(std::string::npos, audio.find("Content-Type: audio/aac")) << audio.substr(0, 300);
  EXPECT_NE(std::string::npos, audio.find("Transfer-Encoding: chunked"));
  EXPECT_NE(std::string::npos, audio.find(std::string(800, 'a')));
  EXPECT_NE(std::string::npos, events.find("Content-Type: text/event-stream")) << events.substr(0, 300);
  EXPECT_NE(std::string::npos, events.find("data: {\"ok\":true,"));
}

}  // namespace
