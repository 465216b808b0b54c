// The suite web request against a fake web server on 127.0.0.1.
#include "outside/WebDownload.hpp"
#include "outside/WebRequest.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace zavora;
using namespace zavora::test;

namespace {

// Fills only status and body; headers and stream keep their defaults, so the redirect test adds
// its Location header afterwards.
TestHttpServer::Reply Answer(int status, std::string body) {
  TestHttpServer::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Sets only the URL; method, time limit, stop check and headers keep their defaults unless a test
// changes them.
WebRequest Request(const std::string &url) {
  WebRequest request;
  request.url = url;
  return request;
}

// Reads in binary mode so the bytes compare exactly with the expected string; a missing file gives
// an empty string.
std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Success means the exchange happened: HTTP error statuses succeed, the body
// loses its surrounding blanks, and an empty body still succeeds with a status.
TEST(WebRequest, StatusAndBodyOfAnExchange) {
  // `sent` is what the server returns, `body` what the reply must hold after trimming, e.g. "
  // hello\r\n" becomes "hello".
  struct Case {
    const char *path;
    int status;
    const char *sent;
    const char *body;
  };
  TestHttpServer server;
  const Case cases[] = {
      {"/ok", 200, "  hello\r\n", "hello"},
      {"/missing", 404, "hello\n", "hello"},
      {"/empty", 204, "", ""},
      {"/broken", 500, "{\"error\":\"x\"}", "{\"error\":\"x\"}"},
  };
  // Every route is registered before the first request; each handler copies its Case, so it keeps
  // its own status and text.
  for (const Case &c : cases) server.Route(c.path, [c](const auto &) { return Answer(c.status, c.sent); });
  for (const Case &c : cases) {
    WebReply reply = SendWebRequest(Request(server.Url(c.path)));
    EXPECT_TRUE(reply.success) << c.path;
    EXPECT_EQ(c.status, reply.status) << c.path;
    EXPECT_EQ(c.body, reply.body) << c.path;
  }
}

TEST(WebRequest, FollowsRedirectsAndReportsTheFinalStatus) {
  TestHttpServer server;
  // Captures the server by reference so the Location header points at this same server's /new
  // route.
  server.Route("/old", [&](const auto &) {
    TestHttpServer::Reply reply = Answer(302, "moved");
    reply.headers.push_back({"Location", server.Url("/new")});
    return reply;
  });
  server.Route("/new", [](const auto &) { return Answer(201, "here"); });
  WebReply reply = SendWebRequest(Request(server.Url("/old")));
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(201, reply.status);
  EXPECT_EQ("here", reply.body);
}

TEST(WebRequest, NoExchangeIsAFailureWithoutBodyOrStatus) {
  TestHttpServer server;
  // Sleeps 1500 ms, well past the 300 ms limit given to `slow`, so that request ends before any
  // reply.
  server.Route("/slow", [](const auto &) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return Answer(200, "late");
  });
  WebRequest slow = Request(server.Url("/slow"));
  slow.time_limit = std::chrono::milliseconds(300);
  WebRequest stopped = Request(server.Url("/slow"));
  // A stop check that is already true abandons the request, which must then count as a failure.
  stopped.should_stop = [] { return true; };

  // Five ways to get no exchange: a free port where nothing listens, a timeout, a stop, a file:
  // URL and an unparsable one. Each must give success false, status 0 and an empty body.
  for (const WebRequest &request : std::initializer_list<WebRequest>{Request("http://127.0.0.1:" + std::to_string(FreePort()) + "/"), slow, stopped,
                             Request("file:///etc/hostname"), Request("not a url")}) {
    WebReply reply = SendWebRequest(request);
    EXPECT_FALSE(reply.success) << request.url;
    EXPECT_EQ(0, reply.status) << request.url;
    EXPECT_EQ("", reply.body) << request.url;
  }
}

TEST(WebRequest, SendsMethodHeadersAndBodyAsAsked) {
  TestHttpServer server;
  server.Route("/echo", [](const auto &) { return Answer(200, "ok"); });

  WebRequest post = Request(server.Url("/echo"));
  // The lowercase "post" must reach the server as "POST" (checked below).
  post.method = "post";
  post.body = "{\"a\":1}";
  post.content_type = "application/json";
  post.accept = "application/xml";
  post.user_agent = "ZavoraSuite/1.2.0 (win64)";
  // The blank entry and the one holding CR LF must not arrive as headers: the checks below expect
  // neither X-Evil nor X-Injected on the server.
  post.extra_headers = {"apikey: k1", "   ", "X-Evil: a\r\nX-Injected: b", "Authorization: Basic eA=="};
  ASSERT_TRUE(SendWebRequest(post).success);

  WebRequest get = Request(server.Url("/echo"));
  // A GET sends neither this body nor its content type, as the second recorded request shows.
  get.body = "ignored";
  get.content_type = "text/plain";
  ASSERT_TRUE(SendWebRequest(get).success);

  // A POST without a body sends no Content-Type, even though one is set.
  WebRequest empty_post = Request(server.Url("/echo"));
  empty_post.method = "POST";
  empty_post.content_type = "application/json";
  ASSERT_TRUE(SendWebRequest(empty_post).success);

  auto seen = server.Requests();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("POST", seen[0].method);
  EXPECT_EQ("{\"a\":1}", seen[0].body);
  EXPECT_EQ("application/json", seen[0].Header("Content-Type"));
  EXPECT_EQ("application/xml", seen[0].Header("Accept"));
  EXPECT_EQ("ZavoraSuite/1.2.0 (win64)", seen[0].Header("User-Agent"));
  EXPECT_EQ("k1", seen[0].Header("apikey"));
  EXPECT_EQ("Basic eA==", seen[0].Header("Authorization"));
  EXPECT_EQ("", seen[0].Header("X-Evil"));
  EXPECT_EQ("", seen[0].Header("X-Injected"));

  EXPECT_EQ("GET", seen[1].method);
  EXPECT_EQ("", seen[1].body);
  EXPECT_EQ("", seen[1].Header("Content-Type"));

  EXPECT_EQ("POST", seen[2].method);
  EXPECT_EQ("", seen[2].Header("Content-Type"));
}

TEST(WebRequest, LargeBodiesTravelWholeBothWays) {
  // 24u << 20 is 25,165,824 bytes; the brackets at both ends let the equality check catch a cut or
  // shifted upload.
  std::string upload(24u << 20, 'u');
  upload.front() = '[';
  upload.back() = ']';
  std::string download(24u << 20, 'd');
  TestHttpServer server;
  std::atomic<size_t> received{0};
  server.Route("/big", [&](const TestHttpServer::Request &request) {
    // Stores 1 on a mismatch so the size check fails visibly; the counter is atomic because the
    // handler runs on the server's thread.
    received = request.body == upload ? request.body.size() : 1;
    return Answer(200, download);
  });
  WebRequest request = Request(server.Url("/big"));
  request.method = "PUT";
  request.body = upload;
  WebReply reply = SendWebRequest(request);
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(upload.size(), received.load());
  EXPECT_EQ(download.size(), reply.body.size());
}

TEST(WebDownload, KeepsTheFileOnlyWhenTheWholeBodyArrivedWithSuccess) {
  TestHttpServer server;
  server.Route("/file", [](const auto &) { return Answer(200, std::string(1 << 20, 'x')); });
  server.Route("/gone", [](const auto &) { return Answer(404, "not here"); });
  server.Route("/slow", [](const auto &) {
    TestHttpServer::Reply reply;
    // Called with the bytes sent so far: the first 1024-byte chunk goes at once, then each further
    // one waits 200 ms until 4096 bytes, about 600 ms in all, past the 300 ms limit.
    reply.stream = [](std::uint64_t sent) {
      if (sent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return sent < 4096 ? std::string(1024, 's') : std::string();
    };
    return reply;
  });
  TempDir dir;
  const auto target = dir.Path() / "update.bin";

  EXPECT_TRUE(DownloadFile(server.Url("/file"), target));
  EXPECT_EQ(std::string(1 << 20, 'x'), ReadFile(target));

  EXPECT_FALSE(DownloadFile(server.Url("/gone"), target));
  EXPECT_FALSE(DownloadFile(server.Url("/slow"), target, std::chrono::milliseconds(300)));
  // A failed download leaves the earlier file as it was, and no temporary.
  EXPECT_EQ(std::string(1 << 20, 'x'), ReadFile(target));
  // Exactly one entry, update.bin, means no temporary file was left beside it.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.Path()), {}));
}
