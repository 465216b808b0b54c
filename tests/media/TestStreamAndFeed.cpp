/*
 * Tests the media service's stream redirect and feed fetch routes, and the fetch profiles and
 * limits behind them. The route tests send queries through MediaFixture's Get and point feeds at
 * feeds_, a local server that each test routes. The last test calls FetchToSink and CaptureFetch
 * directly against servers that stay silent, send without end or break off. It checks that a short
 * profile's time and size limits stop each of them.
 */
#include "media/MediaFetcher.hpp"
#include "media/StreamAndFeed.hpp"

#include "MediaFixture.hpp"
#include "common/Time.hpp"
#include "support/TestHttpServer.hpp"

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <thread>

namespace zavora::test {
namespace {

// The body every failing feed fetch must answer with, together with status 502.
constexpr const char *kFeedFailed =
    "{\"ok\":false,\"error\":\"Could not load that online feed right now. Check your connection and try "
    "again.\"}";

class StreamAndFeedTest : public MediaFixture {
 protected:
  // The address goes into the query unescaped; feeds_.Url returns a plain loopback address, so no
  // escaping is needed.
  Answer Feed(const std::string &url) { return Get("/api/media/fetch", "url=" + url); }
  // Every request to `path` gets the same status and body, always labelled text/html, so a content
  // type the fetch route reports can only come from the body itself.
  void Serve(const std::string &path, int status, std::string body) {
    feeds_.Route(path, [=](const TestHttpServer::Request &) {
      return TestHttpServer::Reply{status, {{"Content-Type", "text/html"}}, body, {}};
    });
  }
  TestHttpServer feeds_;
};

TEST_F(StreamAndFeedTest, StreamRedirect) {
  // The route decodes the percent-escaped address and answers 302 with it as Location, with no
  // body and no content type.
  Answer a = Get("/api/media/stream", "url=http%3A%2F%2Fradio.example%3A8000%2Flive%3Fa%3D1");
  EXPECT_EQ(302, a.status);
  EXPECT_EQ("http://radio.example:8000/live?a=1", a.Header("Location"));
  EXPECT_EQ("close", a.Header("Connection"));
  EXPECT_EQ("", a.content_type);
  EXPECT_EQ("", a.body);
  // A "+" in a query decodes to a blank, and the blanks around the address are dropped before it
  // becomes the Location.
  EXPECT_EQ("https://x/", Get("/api/media/stream", "url=+https://x/+").Header("Location"));
  // An empty query, an empty address, schemes other than http and https, a CR LF that would split
  // the Location header, and an address under another key all get the same 400 answer.
  for (const char *query : {"", "url=", "url=javascript:alert(1)", "url=ftp://x", "url=http://x%0D%0ASet-Cookie:a=b",
                            "other=http://x"}) {
    Answer bad = Get("/api/media/stream", query);
    EXPECT_EQ(400, bad.status) << query;
    EXPECT_EQ("{\"ok\":false,\"error\":\"Invalid audio address.\"}", bad.body) << query;
    EXPECT_EQ("", bad.Header("Location"));
  }
}

TEST_F(StreamAndFeedTest, FeedBodiesAndTheirTypes) {
  struct Case {
    const char *path;
    std::string body;
    const char *type;
  };
  // The type follows the first meaningful byte: "<" gives XML and "[" or "{" gives JSON. Blanks
  // and control bytes such as \0 and \x01 before it are passed over. A UTF-8 byte-order mark is
  // not passed over, and 70 blanks are more than are looked past, so both end as plain text. The
  // body always comes back unchanged.
  for (const Case &c : std::initializer_list<Case>{
           {"/rss", "  \r\n<rss version=\"2.0\"><channel></channel></rss>", "application/xml; charset=utf-8"},
           {"/json", "[1,2]", "application/json; charset=utf-8"},
           {"/object", "\t{\"items\":[]}", "application/json; charset=utf-8"},
           {"/text", "OK", "text/plain; charset=utf-8"},
           {"/bom", "\xEF\xBB\xBF<?xml version=\"1.0\"?><rss/>", "text/plain; charset=utf-8"},
           {"/blanks", std::string(70, ' ') + "<rss/>", "text/plain; charset=utf-8"},
           {"/binary", std::string("\0\x01<x\xFF", 5), "application/xml; charset=utf-8"},
       }) {
    Serve(c.path, 200, c.body);
    Answer a = Feed(feeds_.Url(c.path));
    ASSERT_EQ(200, a.status) << c.path;
    EXPECT_EQ(c.type, a.content_type) << c.path;
    EXPECT_EQ(c.body, a.body) << c.path;
    EXPECT_EQ("no-cache", a.Header("Cache-Control"));
    EXPECT_EQ("close", a.Header("Connection"));
  }
  // The fetch reached the feed server with kFeedProfile's agent, the one ProfilesKeepTheirLimits
  // expects of that profile.
  EXPECT_EQ("ZavoraMedia/1.1", feeds_.Requests().back().Header("User-Agent"));
}

TEST_F(StreamAndFeedTest, RedirectsAreFollowedToTheLastAnswer) {
  // Two hops, a 301 and then a 307, lead to /final, whose 200 answer is the one served.
  feeds_.Route("/hop1", [this](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{301, {{"Location", feeds_.Url("/hop2")}}, "moved", {}};
  });
  feeds_.Route("/hop2", [this](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{307, {{"Location", feeds_.Url("/final")}}, "moved", {}};
  });
  Serve("/final", 200, "<rss>final</rss>");
  Answer a = Feed(feeds_.Url("/hop1"));
  EXPECT_EQ(200, a.status);
  EXPECT_EQ("<rss>final</rss>", a.body);
  // A last answer from 300 to 399 that has a body is served too.
  Serve("/multiple", 300, "<choices/>");
  // The 300 answer is the last one, since it has no Location, so its body is served with status
  // 200.
  a = Feed(feeds_.Url("/multiple"));
  EXPECT_EQ(200, a.status);
  EXPECT_EQ("<choices/>", a.body);
}

TEST_F(StreamAndFeedTest, FailedFeedsAnswer502) {
  Serve("/404", 404, "<html><body>Page not found</body></html>");
  Serve("/empty", 200, "");
  Serve("/199", 199, "informational?");
  feeds_.Route("/loop", [this](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{302, {{"Location", feeds_.Url("/loop")}}, "", {}};
  });
  feeds_.Route("/endless", [](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    // Each pull returns 64 KiB more, so the body passes the feed profile's 10485760-byte limit and
    // the fetch fails instead of finishing.
    reply.stream = [](std::uint64_t) { return std::string(1 << 16, 'x'); };
    return reply;
  });
  for (const std::string &url : {feeds_.Url("/404"), feeds_.Url("/empty"), feeds_.Url("/loop"),
                                  feeds_.Url("/endless"), std::string("http://127.0.0.1:1/feed")}) {
    Answer a = Feed(url);
    EXPECT_EQ(502, a.status) << url;
    EXPECT_EQ(kFeedFailed, a.body) << url;
  }
  // An empty or missing address and schemes other than http and https are refused with 400 before
  // anything is fetched.
  for (const char *query : {"url=", "", "url=file:///etc/passwd", "url=ftp://x/feed"}) {
    Answer a = Get("/api/media/fetch", query);
    EXPECT_EQ(400, a.status) << query;
    EXPECT_EQ(
        "{\"ok\":false,\"error\":\"Please enter a valid web address starting with http:// or https://.\"}",
        a.body);
  }
}

TEST(MediaFetcher, ProfilesKeepTheirLimits) {
  struct Case {
    const FetchProfile &profile;
    long timeout_ms;
    std::uint64_t max_bytes;
    std::string_view agent;
  };
  const std::string_view browser = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36";
  // Each profile's timeout in milliseconds, byte limit and User-Agent, as the fetch routes rely on
  // them.
  for (const Case &c : std::initializer_list<Case>{{kIconProfile, 7000, 524288, browser},
                                                   {kFeedProfile, 18000, 10485760, "ZavoraMedia/1.1"},
                                                   {kDownloadProfile, 240000, 209715200, "ZavoraMedia/1.1"},
                                                   {kRecordingProfile, 0, 134217728, browser}}) {
    EXPECT_EQ(c.timeout_ms, c.profile.timeout_ms);
    EXPECT_EQ(c.max_bytes, c.profile.max_bytes);
    EXPECT_EQ(c.agent, c.profile.user_agent);
  }
}

// The limits themselves, with a short profile: a server that sends nothing
// is cut at the time limit, one that sends without end at the size limit,
// whether it announces a length or not.
TEST(MediaFetcher, HostileServersAreCutAtTheProfileLimits) {
  TestHttpServer server;
  // Lets the silent stream stop sleeping once the time is measured. Otherwise each pull waits up
  // to 100 × 50 ms = 5 s before the server can close.
  std::atomic<bool> done{false};
  server.Route("/silent", [&](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    reply.stream = [&](std::uint64_t) {
      for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return std::string();
    };
    return reply;
  });
  server.Route("/endless", [](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    reply.stream = [](std::uint64_t) { return std::string(4096, 'x'); };
    return reply;
  });
  server.Route("/announced", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {}, std::string(5000, 'x'), {}};
  });
  server.Route("/cut", [](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    // The body sends 100 bytes once, and `cut` breaks the connection instead of ending the body
    // properly. The sink therefore reports an incomplete fetch, and a capture reports status 0.
    reply.stream = [](std::uint64_t sent) { return sent ? std::string() : std::string(100, 'x'); };
    reply.cut = true;
    return reply;
  });
  // A profile with a 400 ms time limit, a 1000-byte limit and the agent "test".
  const FetchProfile quick{400, 1000, "test", 5};
  SinkResult cut = FetchToSink(quick, server.Url("/cut"), [](std::string_view) { return true; });
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(0, CaptureFetch(quick, server.Url("/cut")).status);

  std::uint64_t start = MonotonicMs();
  CaptureResult silent = CaptureFetch(quick, server.Url("/silent"));
  std::uint64_t took = MonotonicMs() - start;
  done = true;
  EXPECT_EQ(0, silent.status);
  // The fetch gave up at the 400 ms limit rather than at once; the 50 ms below 400 leave room for
  // timer jitter.
  EXPECT_GE(took, 350u);

  // /endless streams 4096-byte pieces with no length, while /announced sends 5000 bytes as a whole
  // body. Both pass the 1000-byte limit: the capture yields status 0 and no body, and the sink is
  // handed at most 1000 bytes.
  for (const char *path : {"/endless", "/announced"}) {
    CaptureResult big = CaptureFetch(quick, server.Url(path));
    EXPECT_EQ(0, big.status) << path;
    EXPECT_EQ("", big.body) << path;
    std::uint64_t seen = 0;
    SinkResult sunk = FetchToSink(quick, server.Url(path), [&](std::string_view bytes) {
      seen += bytes.size();
      return true;
    });
    EXPECT_FALSE(sunk.complete) << path;
    EXPECT_LE(seen, 1000u) << path;
  }
}

}  // namespace
}  // namespace zavora::test
