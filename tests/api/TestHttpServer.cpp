#include "net/HttpServer.hpp"

#include "common/Text.hpp"
#include "support/HttpClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace zavora;
using namespace zavora::test;

namespace {

// A server whose handler echoes what it was given.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>([this](const HttpRequest &request, HttpResponse &response) {
      if (request.path == "/throw") throw std::runtime_error("Broken \"route\"");
      if (request.path == "/throw-other") throw 42;
      if (request.path == "/stream") return Stream(request, response);
      seen_ = request;
      SendJson(response, 200, "{\"ok\":true}");
    });
    for (int attempt = 0; attempt < 20 && !server_->Running(); ++attempt)
      server_->Start(std::uint16_t(FreePort()));
    ASSERT_TRUE(server_->Running());
  }
  std::string Url(const std::string &target) const {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + target;
  }

  // "/stream?n=N": N pieces "piece i;", each after a call that has nothing
  // ready; "/stream?n=0" never ends. The reader's end is counted.
  void Stream(const HttpRequest &request, HttpResponse &response) {
    struct Pieces {
      std::atomic<int> *gone = nullptr;
      int total = 0, next = 0;
      bool ready = false;
      ~Pieces() { ++*gone; }
    };
    auto pieces = std::make_shared<Pieces>();
    pieces->gone = &readers_gone_;
    pieces->total = int(ParseInt(request.query.substr(2)).value_or(0));
    response.content_type = "audio/mpeg";
    response.SendStream([pieces](char *buf, std::size_t max) -> long {
      Pieces &p = *pieces;
      if (p.total > 0 && p.next == p.total) return kBodyEnd;
      if (!(p.ready = !p.ready)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
      }
      std::string piece = "piece " + std::to_string(p.next++) + ";";
      piece.resize(std::min(piece.size(), max));
      piece.copy(buf, piece.size());
      return long(piece.size());
    });
  }

  std::unique_ptr<HttpServer> server_;
  HttpRequest seen_;
  std::atomic<int> readers_gone_{0};
};

}  // namespace

TEST_F(ServerTest, RequestTargetReachesTheHandlerUndecoded) {
  HttpResult r = Get(Url("/api/station-icon/%20a%2Fb?q=%22kiss+100%22&x"), {{"X-Test", "yes"}});
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("GET", seen_.method);
  EXPECT_EQ("/api/station-icon/%20a%2Fb", seen_.path);
  EXPECT_EQ("q=%22kiss+100%22&x", seen_.query);
  EXPECT_EQ("yes", seen_.Header("x-test"));
  EXPECT_EQ("127.0.0.1", seen_.remote_address);
  Get(Url("/"));
  EXPECT_EQ("", seen_.path);
  Get(Url("/a/../b"));
  EXPECT_EQ("/a/../b", seen_.path);
}

TEST_F(ServerTest, BodiesArriveWhole) {
  std::string body(3 * 1024 * 1024 + 17, 'x');
  HttpResult r = Post(Url("/upload"), body);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(body.size(), seen_.body.size());
}

TEST_F(ServerTest, OversizedBodyIsRefusedWith413) {
  std::string raw = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kMaxRequestBody + 1) +
                    "\r\n\r\nabc";
  std::string answer = RawRequest(server_->Port(), raw, 3000);
  EXPECT_EQ(0u, answer.find("HTTP/1.1 413")) << answer;
  EXPECT_NE(std::string::npos, answer.find("{\"ok\":false,\"error\":\"Request body is too large.\"}"));
}

TEST_F(ServerTest, AThrowingHandlerGetsAJson500AndTheServerGoesOn) {
  HttpResult r = Get(Url("/throw"));
  EXPECT_EQ(500, r.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Broken \\\"route\\\"\"}", r.body);
  EXPECT_EQ("application/json; charset=utf-8", r.Header("Content-Type"));
  // Anything else thrown gets the words dispatch gives it.
  HttpResult other = Get(Url("/throw-other"));
  EXPECT_EQ(500, other.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"The request could not be completed.\"}", other.body);
  EXPECT_EQ(200, Get(Url("/fine")).status);
}

TEST_F(ServerTest, MalformedRequestsDoNotHurtTheServer) {
  for (const std::string &raw : {std::string("GARBAGE\r\n\r\n"), std::string("GET\r\n\r\n"),
                                 std::string("GET / HTTP/1.1\r\nBad Header\r\n\r\n"),
                                 std::string("GET /\0x HTTP/1.1\r\n\r\n", 21),
                                 "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(2 << 20, 'a') + "\r\n\r\n",
                                 std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n")}) {
    RawRequest(server_->Port(), raw, 500);
  }
  EXPECT_EQ(200, Get(Url("/still-serving")).status);
}

TEST_F(ServerTest, ASecondServerCannotTakeTheSamePort) {
  HttpServer other([](const HttpRequest &, HttpResponse &) {});
  EXPECT_FALSE(other.Start(server_->Port()));
}

TEST_F(ServerTest, AStreamedBodyIsSentChunkedUntilItsEnd) {
  HttpResult r = Get(Url("/stream?n=300"));
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("audio/mpeg", r.Header("Content-Type"));
  EXPECT_FALSE(r.HasHeader("Content-Length"));
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "piece " + std::to_string(i) + ";";
  EXPECT_EQ(expected, r.body);
  for (int i = 0; i < 200 && readers_gone_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, readers_gone_.load());
}

TEST_F(ServerTest, AListenerThatLeavesEndsTheStreamedBody) {
  // The raw client reads for a moment and closes; the endless reader is
  // then released by the server.
  std::string head = RawRequest(server_->Port(), "GET /stream?n=0 HTTP/1.1\r\nHost: x\r\n\r\n", 300);
  EXPECT_NE(std::string::npos, head.find("Transfer-Encoding: chunked")) << head.substr(0, 200);
  for (int i = 0; i < 500 && readers_gone_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, readers_gone_.load());
}
