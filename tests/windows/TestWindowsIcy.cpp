// Old stream servers answer "ICY 200 OK" in place of an HTTP status line.
// The engine plays them through its relay and finds them live in the
// station check, on Linux (libcurl) and on Windows (under Wine: WinHTTP
// refuses that line, so the stream transfers read it themselves). The
// server here speaks raw sockets on 127.0.0.1, as such a server does. Run
// without ZAVORA_TEST_WINE_APP the same test checks the Linux engine.
// Wine's WinHTTP takes the ICY line where Windows' refuses it, but it turns
// the station's Windows-1252 name into U+FFFD: the name shows that the
// stream came the engine's own way, its bytes as the station sent them.
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "outside/Process.hpp"
#include "programs/StreamProbe.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/WaitFor.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

using namespace zavora;
using namespace zavora::test;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMetaint = 1000;

// The audio: the digits over and over, so that a metadata byte left in it,
// or a piece lost, breaks the sequence.
char AudioByte(std::uint64_t at) { return char('0' + at % 10); }

// "/icy": an endless ICY stream with a title block after every interval;
// "/old": a redirect to it, in HTTP/1.0; "/loop": a redirect to itself;
// "/short": 5 bytes of a longer body; "/cut": 3 bytes of 100; "/silent":
// no answer; any other path: nothing, closed.
class IcyServer {
 public:
  IcyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t size = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~IcyServer() {
    closing_ = true;
    accepter_.join();
    for (std::thread &thread : connections_) thread.join();
    ::close(listener_);
  }
  std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void Accept() {
    while (!closing_) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !closing_) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, std::size_t(n));
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(head);
    }
    if (StartsWith(head, "GET /old ")) {
      Send(fd, "HTTP/1.0 302 Found\r\nLocation: /icy\r\n\r\n");
    } else if (StartsWith(head, "GET /loop ")) {
      Send(fd, "HTTP/1.0 302 Found\r\nLocation: loop\r\n\r\n");
    } else if (StartsWith(head, "GET /short ")) {
      Send(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello, and no more");
    } else if (StartsWith(head, "GET /cut ")) {
      Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    } else if (StartsWith(head, "GET /silent ")) {
      while (!closing_) std::this_thread::sleep_for(20ms);
    } else if (StartsWith(head, "GET /icy ")) {
      bool go_on = Send(fd, "ICY 200 OK\r\nicy-notice1: <BR>This stream requires Winamp<BR>\r\n"
                            "icy-name: Old Caf\xE9 Radio\r\nicy-genre: Jazz\r\ncontent-type: audio/mpeg\r\n"
                            "icy-br: 128\r\nicy-metaint: " + std::to_string(kMetaint) + "\r\n\r\n");
      for (std::uint64_t interval = 0; go_on && !closing_; ++interval) {
        std::string piece;
        for (std::size_t i = 0; i < kMetaint; ++i) piece += AudioByte(interval * kMetaint + i);
        std::string block = interval % 2 == 0 ? "StreamTitle='Old Artist - Old Song';" : "";
        block.resize((block.size() + 15) / 16 * 16, '\0');
        piece += char(block.size() / 16);
        piece += block;
        go_on = Send(fd, piece);
        std::this_thread::sleep_for(5ms);
      }
    }
    ::close(fd);
  }
  static bool Send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(std::size_t(n));
    }
    return true;
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> closing_{false};
  std::thread accepter_;
  std::vector<std::thread> connections_;  // only the accepter touches it
  std::mutex lock_;                       // guards requests_
  std::vector<std::string> requests_;
};

// The answers of one stream transfer, as the self-test prints them.
std::map<std::string, std::string> StreamAnswers(const std::string &url, long timeout_ms, std::size_t stop_after,
                                                 std::uint64_t max_bytes, long low_speed_seconds, long stop_ms) {
  std::map<std::string, std::string> answers;
  if (RunsUnderWine()) {
    ProcessResult run = RunProcess({"/usr/bin/wine", ZAVORA_WINDOWS_SELFTEST, "stream", url, std::to_string(timeout_ms),
                                    std::to_string(stop_after), std::to_string(max_bytes),
                                    std::to_string(low_speed_seconds), std::to_string(stop_ms)},
                                   std::chrono::seconds(60));
    for (const std::string &line : Split(run.output, '\n'))
      if (std::size_t equals = line.find('='); equals != std::string::npos)
        answers[line.substr(0, equals)] = Trim(line.substr(equals + 1));
    return answers;
  }
  for (auto &[name, value] : StreamProbe(url, timeout_ms, stop_after, max_bytes, low_speed_seconds, stop_ms))
    answers[name] = value;
  return answers;
}

// The stream transfer of the Windows build answers as libcurl's does: the
// headers of every answer, redirects, bounds, stops and failure kinds.
TEST(IcyStations, StreamTransfersAnswerAsOnLinux) {
  if (RunsUnderWine() && !std::filesystem::exists(ZAVORA_WINDOWS_SELFTEST)) GTEST_SKIP() << "No Windows self-test.";
  IcyServer station;
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
  struct Case {
    const char *label;
    std::string url;
    long timeout_ms;
    std::size_t stop_after;
    std::uint64_t max_bytes;
    long low_speed_seconds = 0, stop_ms = 0;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"ICY, stopped by the receiver", station.Url("/icy"), 10000, 3000, 0},
           {"ICY after a redirect", station.Url("/old"), 10000, 1500, 0},
           {"ICY past the size bound", station.Url("/icy"), 10000, 0, 5000},
           {"a body of announced length", station.Url("/short?a=1#part"), 10000, 0, 0},
           {"a body cut short", station.Url("/cut"), 10000, 0, 0},
           {"redirects without end", station.Url("/loop"), 10000, 0, 0},
           {"a server that never answers", station.Url("/silent"), 1500, 0, 0},
           {"a server that stalls", station.Url("/silent"), 10000, 0, 0, 1},
           {"a stop request while the server is silent", station.Url("/silent"), 10000, 0, 0, 0, 700},
           {"a stop request while the stream plays", station.Url("/icy"), 10000, 0, 0, 0, 700},
           {"a server that closes at once", station.Url("/nothing"), 10000, 0, 0},
           {"nobody listening", refused, 10000, 0, 0},
       }) {
    auto run = [&] { return StreamAnswers(c.url, c.timeout_ms, c.stop_after, c.max_bytes, c.low_speed_seconds, c.stop_ms); };
    std::map<std::string, std::string> linux_side, answers = run();
    {
      // The Linux answer of the same request, in this process.
      struct NoWine {
        std::string saved = std::getenv("ZAVORA_TEST_WINE_APP") ? std::getenv("ZAVORA_TEST_WINE_APP") : "";
        NoWine() { ::unsetenv("ZAVORA_TEST_WINE_APP"); }
        ~NoWine() {
          if (!saved.empty()) ::setenv("ZAVORA_TEST_WINE_APP", saved.c_str(), 1);
        }
      } no_wine;
      linux_side = run();
    }
    for (const char *name : {"status", "ok", "too_large", "timed_out", "stopped", "failure", "type", "url", "headers", "body"})
      // Past the size bound, or stopped in the middle, each ends at a piece
      // of its own.
      if (std::string(name) != "body" || (answers["too_large"] != "yes" && c.stop_ms == 0))
        EXPECT_EQ(linux_side[name], answers[name]) << c.label << ": " << name;
  }
}

TEST(IcyStations, PlayThroughTheRelayAndCheckLive) {
  IcyServer station;
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.Output();
  struct Case {
    const char *label;
    std::string path;
  };
  for (const Case &c : std::initializer_list<Case>{{"the station itself", "/icy"}, {"through a redirect", "/old"}}) {
    const std::string url = station.Url(c.path);
    std::string answer;
    std::thread listener([&] {
      answer = RawRequest(engine.Port(), "GET /api/media/relay?url=" + url + " HTTP/1.0\r\n\r\n", 6000);
    });
    const std::string now_playing = engine.Url("/api/media/now-playing?url=" + url);
    EXPECT_TRUE(WaitFor([&] { return Contains(Get(now_playing).body, "\"title\":\"Old Artist - Old Song\""); }, 10s))
        << c.label << Get(now_playing).body;
    json::object now = ParseObjectOrEmpty(Get(now_playing).body);
    EXPECT_EQ("Old Caf\xC3\xA9 Radio", JsonString(now, "name")) << c.label;
    listener.join();

    const std::size_t body_at = answer.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, body_at) << c.label << answer.substr(0, 300);
    EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 200") || StartsWith(answer, "HTTP/1.1 200")) << answer.substr(0, 300);
    EXPECT_NE(std::string::npos, answer.substr(0, body_at).find("audio/mpeg")) << c.label;
    const std::string audio = answer.substr(body_at + 4);
    ASSERT_GT(audio.size(), 20 * kMetaint) << c.label;
    std::size_t broken = 1;
    while (broken < audio.size() && audio[broken] == char('0' + (audio[broken - 1] - '0' + 1) % 10)) ++broken;
    EXPECT_EQ(audio.size(), broken) << c.label << ": the audio breaks at " << broken << ": "
                                    << audio.substr(broken > 20 ? broken - 20 : 0, 60);
  }
  std::vector<std::string> requests = station.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(std::string::npos, LowerAscii(requests[0]).find("\r\nicy-metadata: 1\r\n")) << requests[0];

  HttpResult check = Post(engine.Url("/api/stations/check"),
                          "{\"urls\":[\"" + station.Url("/icy") + "\",\"" + station.Url("/old") + "\"]}");
  EXPECT_EQ(200, check.status);
  std::size_t live = 0;
  for (std::size_t at = check.body.find("\"state\":\"live\""); at != std::string::npos;
       at = check.body.find("\"state\":\"live\"", at + 1))
    ++live;
  EXPECT_EQ(2u, live) << check.body;
  EXPECT_EQ(0, engine.Stop());
}

}  // namespace
