/*
 * Tests run HttpServer over real loopback sockets, using the helpers Get and Post for well-formed
 * requests and RawRequest for hand-built bytes. In ServerTest the handler keeps the last request
 * it finished in seen_, and some paths throw or stream instead. In AdmissionTest a second hook
 * sees each request head before any body byte: it may refuse it, set its body limit or hand the
 * body to a BodyConsumer. The last test calls Admit directly with a RouteTable and an AccessGate.
 * Releases of readers and consumers are counted in atomics, and the tests poll those counters
 * because the release can come after the reply.
 */
#include "net/HttpServer.hpp"

#include "common/Json.hpp"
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

// AdmissionTest has no Url member, so its tests build their addresses with this.
std::string Url(std::uint16_t port, const std::string &target) {
  return "http://127.0.0.1:" + std::to_string(port) + target;
}

// A server whose handler echoes what it was given.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>([this](const HttpRequest &request, HttpResponse &response) {
      // The throwing and streaming paths leave before seen_ is assigned, so after them seen_ still
      // holds the earlier request.
      if (request.path == "/throw") throw std::runtime_error("Broken \"route\"");
      if (request.path == "/throw-other") throw 42;
      if (request.path == "/stream") return Stream(request, response);
      seen_ = request;
      SendJson(response, 200, "{\"ok\":true}");
    });
    // Start is tried on up to 20 ports, because a port FreePort reports may be taken by the time
    // it is bound.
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
    // The reader lambda owns this through a shared_ptr, so the destructor raises readers_gone_
    // once, when the server drops its last copy of the reader. A total of 0 means there is no end.
    struct Pieces {
      std::atomic<int> *gone = nullptr;
      int total = 0, next = 0;
      bool ready = false;
      ~Pieces() { ++*gone; }
    };
    auto pieces = std::make_shared<Pieces>();
    pieces->gone = &readers_gone_;
    // substr(2) skips "n=", so the query must start with it; anything ParseInt rejects becomes 0,
    // which gives an endless stream.
    pieces->total = int(ParseInt(request.query.substr(2)).value_or(0));
    response.content_type = "audio/mpeg";
    response.SendStream([pieces](char *buf, std::size_t max) -> long {
      Pieces &p = *pieces;
      // This is checked before the toggle, so kBodyEnd comes on the first call after piece
      // total-1, whichever phase it lands on.
      if (p.total > 0 && p.next == p.total) return kBodyEnd;
      // ready flips on every call, so calls alternate between returning 0 (nothing yet, after 5
      // ms) and one piece; n=300 takes about 600 calls. A return of 0 is not the end, which only
      // kBodyEnd marks.
      if (!(p.ready = !p.ready)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
      }
      std::string piece = "piece " + std::to_string(p.next++) + ";";
      // The piece is cut to max so that copy never writes past buf.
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
  // The %2F, %20 and + stay encoded. The header goes out as X-Test and is read as x-test, so
  // header lookup ignores case.
  HttpResult r = Get(Url("/api/station-icon/%20a%2Fb?q=%22kiss+100%22&x"), {{"X-Test", "yes"}});
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("GET", seen_.method);
  EXPECT_EQ("/api/station-icon/%20a%2Fb", seen_.path);
  EXPECT_EQ("q=%22kiss+100%22&x", seen_.query);
  EXPECT_EQ("yes", seen_.Header("x-test"));
  EXPECT_EQ("127.0.0.1", seen_.remote_address);
  Get(Url("/"));
  // A bare "/" arrives as an empty path, and dot segments are not resolved.
  EXPECT_EQ("", seen_.path);
  Get(Url("/a/../b"));
  EXPECT_EQ("/a/../b", seen_.path);
}

TEST_F(ServerTest, BodiesArriveWholeInMemoryOrBeyond1MiBInAFile) {
  // A body of exactly kDefaultMaxBody bytes stays in memory and has no spool file.
  std::string small(kDefaultMaxBody, 's');
  EXPECT_EQ(200, Post(Url("/upload"), small).status);
  EXPECT_EQ(small, seen_.body);
  EXPECT_EQ(nullptr, seen_.spooled_body);

  std::string body(3 * 1024 * 1024 + 17, 'x');
  // An odd stride of 4093 puts marker bytes at places that never line up with power-of-two buffer
  // edges, so a misplaced or dropped piece changes the compared bytes.
  for (std::size_t i = 0; i < body.size(); i += 4093) body[i] = char('a' + i % 26);
  HttpResult r = Post(Url("/upload"), body);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("", seen_.body);
  ASSERT_NE(nullptr, seen_.spooled_body);
  EXPECT_EQ(body.size(), seen_.spooled_body->Size());
  EXPECT_TRUE(seen_.spooled_body->ReadAll() == body);
}

// The head declares kMaxRequestBody + 1 bytes but only three follow, so the 413 must come from the
// declared length alone.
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
  // The std::exception message becomes the error text, with its quotes escaped as JSON.
  EXPECT_EQ("{\"ok\":false,\"error\":\"Broken \\\"route\\\"\"}", r.body);
  EXPECT_EQ("application/json; charset=utf-8", r.Header("Content-Type"));
  // Anything else thrown gets the words dispatch gives it.
  HttpResult other = Get(Url("/throw-other"));
  EXPECT_EQ(500, other.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"The request could not be completed.\"}", other.body);
  // A later request still gets 200, so neither throw took the server down.
  EXPECT_EQ(200, Get(Url("/fine")).status);
}

TEST_F(ServerTest, MalformedRequestsDoNotHurtTheServer) {
  // The cases are: no target; a method alone; a header without a colon; a NUL inside the target
  // (the length of 21 keeps it); a header of 2 MiB; and a chunked body whose size is not hex.
  for (const std::string &raw : {std::string("GARBAGE\r\n\r\n"), std::string("GET\r\n\r\n"),
                                 std::string("GET / HTTP/1.1\r\nBad Header\r\n\r\n"),
                                 std::string("GET /\0x HTTP/1.1\r\n\r\n", 21),
                                 "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(2 << 20, 'a') + "\r\n\r\n",
                                 std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n")}) {
    // The answers are ignored; only the check after the loop matters.
    RawRequest(server_->Port(), raw, 500);
  }
  EXPECT_EQ(200, Get(Url("/still-serving")).status);
}

TEST_F(ServerTest, ASecondServerCannotTakeTheSamePort) {
  HttpServer other([](const HttpRequest &, HttpResponse &) {});
  // Start reports a bind failure by returning false.
  EXPECT_FALSE(other.Start(server_->Port()));
}

TEST_F(ServerTest, AStreamedBodyIsSentChunkedUntilItsEnd) {
  HttpResult r = Get(Url("/stream?n=300"));
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("audio/mpeg", r.Header("Content-Type"));
  // A streamed reply carries no Content-Length, since its size is unknown when the head is sent.
  EXPECT_FALSE(r.HasHeader("Content-Length"));
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "piece " + std::to_string(i) + ";";
  EXPECT_EQ(expected, r.body);
  // This waits up to 2 s, because the reader may be released only after the client has the whole
  // body.
  for (int i = 0; i < 200 && readers_gone_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, readers_gone_.load());
}

TEST_F(ServerTest, AListenerThatLeavesEndsTheStreamedBody) {
  // The raw client reads for a moment and closes; the endless reader is
  // then released by the server.
  std::string head = RawRequest(server_->Port(), "GET /stream?n=0 HTTP/1.1\r\nHost: x\r\n\r\n", 300);
  // The stream uses n=0, so it never ends by itself. RawRequest reads for 300 ms and then closes,
  // and the reader can only be released by the server noticing the close.
  EXPECT_NE(std::string::npos, head.find("Transfer-Encoding: chunked")) << head.substr(0, 200);
  for (int i = 0; i < 500 && readers_gone_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, readers_gone_.load());
}

namespace {

// What a CountingConsumer saw, kept by the test after the server drops it.
struct Consumed {
  // These are atomics because Take, Finish and the destructor are reached through the server while
  // the test thread reads the counts.
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> pieces{0}, finished{0}, destroyed{0};
};

// Takes a body piece by piece and answers with the byte count. On
// "/consume-sated" it wants the first piece only; on "/consume-throw" its
// first Take throws.
class CountingConsumer : public BodyConsumer {
 public:
  CountingConsumer(std::string path, Consumed &log) : path_(std::move(path)), log_(log) {}
  ~CountingConsumer() override { ++log_.destroyed; }
  // Take returns false to say it wants no more pieces. The throwing path throws before counting
  // anything.
  bool Take(std::string_view piece) override {
    if (path_ == "/consume-throw") throw std::runtime_error("No room for it.");
    log_.bytes += piece.size();
    ++log_.pieces;
    return path_ != "/consume-sated";
  }
  // The reported byte count is the running total in log_, so tests that reuse the log reset it
  // first.
  void Finish(const HttpRequest &head, HttpResponse &response) override {
    ++log_.finished;
    SendJson(response, 200, "{\"ok\":true,\"path\":\"" + head.path + "\",\"bytes\":" + std::to_string(log_.bytes) + "}");
  }

 private:
  std::string path_;
  Consumed &log_;
};

// A server whose admission hook stands for the route table and gate:
// "/gated" is refused from its head, "/small" takes 16 bytes of body, the
// rest the default. Every head and every handled request is counted.
class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third argument is the admission hook. It runs once per request head, and its Admission
    // decides the refusal, the body limit and whether a consumer takes the body.
    server_ = std::make_unique<HttpServer>(
        [this](const HttpRequest &request, HttpResponse &response) {
          ++handled_;
          seen_body_ = request.body;
          SendJson(response, 200, "{\"ok\":true}");
        },
        HttpServer::Options{}, [this](const HttpRequest &head, HttpResponse &response) {
          ++heads_;
          head_ = head;
          Admission admission;
          // These throw before any Admission field is set, so the failure itself becomes the
          // answer.
          if (head.path == "/throw") throw std::runtime_error("No gate today.");
          if (head.path == "/throw-other") throw 42;
          if (head.path == "/gated") {
            // The refusal writes its answer here; refused then tells the server that the response
            // is already complete.
            SendError(response, 401, "Sign in first.", {{"rbacRequired", true}});
            admission.refused = true;
          }
          if (head.path == "/small") admission.max_body = 16;
          if (StartsWith(head.path, "/consume")) {
            // The limit of 4u << 20 is 4 MiB. The consumer takes the counts into consumed_, which
            // outlives the server.
            admission.max_body = 4u << 20;
            admission.consumer = std::make_unique<CountingConsumer>(head.path, consumed_);
          }
          return admission;
        });
    for (int attempt = 0; attempt < 20 && !server_->Running(); ++attempt)
      server_->Start(std::uint16_t(FreePort()));
    ASSERT_TRUE(server_->Running());
  }
  // The head of a POST that declares `length` bytes, then `body`.
  std::string Raw(const std::string &target, std::uint64_t length, const std::string &body = {}) {
    return RawRequest(server_->Port(),
                      "POST " + target + " HTTP/1.1\r\nHost: h\r\nX-Test: yes\r\nContent-Length: " +
                          std::to_string(length) + "\r\n\r\n" + body,
                      3000);
  }

  Consumed consumed_;  // before the server, which may still hold a consumer
  std::unique_ptr<HttpServer> server_;
  std::atomic<int> heads_{0}, handled_{0};
  HttpRequest head_;
  std::string seen_body_;
};

}  // namespace

// Only the head is sent: the answers below arrive without any body byte.
TEST_F(AdmissionTest, RefusalsAndDeclaredOversizeAreAnsweredBeforeTheBody) {
  // Here 100 MiB is declared and no byte of it is sent, so a 401 arriving at all proves the
  // refusal came from the head.
  std::string refused = Raw("/gated?a=1", 100u << 20);
  EXPECT_EQ(0u, refused.find("HTTP/1.1 401")) << refused;
  EXPECT_NE(std::string::npos, refused.find("{\"ok\":false,\"rbacRequired\":true,\"error\":\"Sign in first.\"}"));
  EXPECT_EQ("POST", head_.method);
  EXPECT_EQ("/gated", head_.path);
  EXPECT_EQ("a=1", head_.query);
  EXPECT_EQ("yes", head_.Header("X-Test"));
  EXPECT_EQ("127.0.0.1", head_.remote_address);
  // The head passed to admission has no body yet.
  EXPECT_EQ("", head_.body);

  std::string too_large = Raw("/small", 17);
  EXPECT_EQ(0u, too_large.find("HTTP/1.1 413")) << too_large;
  EXPECT_NE(std::string::npos, too_large.find("{\"ok\":false,\"error\":\"Request body is too large.\"}"));
  // "/any" keeps the default route limit, but more than kMaxRequestBody is refused whatever the
  // route allows.
  std::string beyond_every_route = Raw("/any", kMaxRequestBody + 1);
  EXPECT_EQ(0u, beyond_every_route.find("HTTP/1.1 413")) << beyond_every_route;

  std::string thrown = Raw("/throw", 100u << 20);
  EXPECT_EQ(0u, thrown.find("HTTP/1.1 500")) << thrown;
  EXPECT_NE(std::string::npos, thrown.find("{\"ok\":false,\"error\":\"No gate today.\"}"));
  // The admission's failures become answers as the handler's do (SendFailure).
  std::string other = Raw("/throw-other", 10);
  EXPECT_EQ(0u, other.find("HTTP/1.1 500")) << other;
  EXPECT_NE(std::string::npos, other.find("{\"ok\":false,\"error\":\"The request could not be completed.\"}")) << other;
  // Five heads were admitted (gated, small, any, throw, throw-other) and none reached the handler.
  EXPECT_EQ(5, heads_.load());
  EXPECT_EQ(0, handled_.load());
}

TEST_F(AdmissionTest, ABodyIsCountedAgainstTheRouteLimitAsItArrives) {
  // Exactly the limit passes; one byte more, undeclared (chunked), is 413.
  HttpResult fits = Post(Url(server_->Port(), "/small"), std::string(16, 'a'));
  // A body of exactly 16 bytes is within the "/small" limit.
  EXPECT_EQ(200, fits.status);
  EXPECT_EQ(std::string(16, 'a'), seen_body_);
  // The chunks carry 9 + 8 = 17 bytes with no declared length, so the limit of 16 is crossed only
  // while the body is counted.
  std::string chunked = RawRequest(server_->Port(),
                                   "POST /small HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "9\r\naaaaaaaaa\r\n8\r\nbbbbbbbb\r\n0\r\n\r\n",
                                   3000);
  EXPECT_EQ(0u, chunked.find("HTTP/1.1 413")) << chunked;
  EXPECT_NE(std::string::npos, chunked.find("{\"ok\":false,\"error\":\"Request body is too large.\"}"));
  // The one handled request is the 16-byte POST; the chunked one never reached the handler.
  EXPECT_EQ(1, handled_.load());

  // The default limit holds for routes that say nothing.
  EXPECT_EQ(413, Post(Url(server_->Port(), "/other"), std::string(kDefaultMaxBody + 1, 'x')).status);
  // A body of exactly kDefaultMaxBody bytes is accepted.
  EXPECT_EQ(200, Post(Url(server_->Port(), "/other"), std::string(kDefaultMaxBody, 'x')).status);
  EXPECT_EQ(kDefaultMaxBody, seen_body_.size());
}

TEST_F(AdmissionTest, AConsumerTakesTheBodyAsItArrivesInPlaceOfTheHandler) {
  // 3 MiB arrive in pieces and are never kept: the consumer answers.
  HttpResult whole = Post(Url(server_->Port(), "/consume"), std::string(3u << 20, 'c'));
  // 3u << 20 = 3145728, which the consumer's Finish reports as its byte count.
  EXPECT_EQ(200, whole.status);
  EXPECT_EQ("{\"ok\":true,\"path\":\"/consume\",\"bytes\":3145728}", whole.body);
  // More than one Take shows the body came in several pieces. handled_ stays 0 because the
  // consumer answers instead of the handler.
  EXPECT_GT(consumed_.pieces.load(), 1);
  EXPECT_EQ(0, handled_.load());

  // One that wants no more gets no more; the rest is read and dropped.
  consumed_.bytes = 0;
  HttpResult sated = Post(Url(server_->Port(), "/consume-sated"), std::string(3u << 20, 's'));
  EXPECT_EQ(200, sated.status);
  // The sated consumer counted only its first piece, less than the 3 MiB sent, and still answers
  // 200 through Finish.
  EXPECT_LT(JsonInt(ParseObjectOrEmpty(sated.body), "bytes"), std::int64_t(3u << 20));

  // What Take throws is the request's 500.
  HttpResult thrown = Post(Url(server_->Port(), "/consume-throw"), "abc");
  EXPECT_EQ(500, thrown.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"No room for it.\"}", thrown.body);

  // Past its cap, undeclared (chunked), it is dropped unfinished and the
  // request is answered 413.
  const int finished = consumed_.finished.load();
  // Each chunk is 0x100000 bytes, 1 MiB, so five of them make 5 MiB against the consumer's cap of
  // 4 MiB.
  const std::string piece(1u << 20, 'o');
  std::string chunked = "POST /consume HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 5; ++i) chunked += "100000\r\n" + piece + "\r\n";
  chunked += "0\r\n\r\n";
  std::string over = RawRequest(server_->Port(), chunked, 5000);
  EXPECT_EQ(0u, over.find("HTTP/1.1 413")) << over.substr(0, 200);
  // Finish was not called, so the consumer was dropped unfinished.
  EXPECT_EQ(finished, consumed_.finished.load());
  EXPECT_EQ(0, handled_.load());
  // Every consumer is gone with its request.
  for (int wait = 0; wait < 100 && consumed_.destroyed.load() < 4; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Four consumers were made, for consume, consume-sated, consume-throw and the oversized chunked
  // request, and the test waits up to 2 s for all four to be destroyed.
  EXPECT_EQ(4, consumed_.destroyed.load());
}

namespace {

// A gate that refuses everything, and says whether it could tell from the
// head by the header "X-Decided".
class HeadGate : public AccessGate {
 public:
  // This always writes a 403 and returns true; the message shows whether Admit found a route.
  bool Refuse(const HttpRequest &, const std::string &, const Route *route, HttpResponse &response) override {
    SendError(response, 403, route ? "Refused." : "Refused without a route.");
    return true;
  }
  // The X-Decided header stands in for knowing from the head alone whether the gate can decide.
  bool DecidesWithoutBody(const HttpRequest &head) const override { return head.Header("X-Decided") == "yes"; }
  bool Allows(std::string_view, std::string_view, Permission) override { return false; }
};

}  // namespace

TEST(Admit, TakesTheRouteLimitAndTheGateAnswerThatNeedsNoBody) {
  RouteTable routes;
  routes.Add("POST", "/big", Permission::kAny, [](const HttpRequest &, HttpResponse &) {});
  routes.Add("POST", "/json", Permission::kAny, [](const HttpRequest &, HttpResponse &) {});
  // The limit is set per method and path on a route that is already added.
  routes.SetMaxBody("POST", "/big", 5000);
  // No GET "/big" route exists, so setting its limit throws.
  EXPECT_THROW(routes.SetMaxBody("GET", "/big", 1), std::logic_error);
  HeadGate gate;

  // decided is the X-Decided header and length is the Content-Length header; status is what the
  // response holds after Admit.
  struct Case {
    const char *method, *path, *decided, *length;
    bool refused;
    std::uint64_t max_body;
    int status;
  } cases[] = {
      {"post", "/big", "no", "10", false, 5000, 200},
      {"POST", "/json", "no", "10", false, kDefaultMaxBody, 200},
      {"POST", "/nowhere", "no", "10", false, kDefaultMaxBody, 200},
      {"POST", "/big", "yes", "10", true, 5000, 403},
      // Without a body the request is whole at once: Dispatch asks the gate.
      {"POST", "/big", "yes", "0", false, 5000, 200},
  };
  // "post" still finds the 5000 limit, so method matching ignores case. An unknown path gets the
  // default limit and no refusal. The gate refuses only when it decides from the head and a body
  // is still to come.
  for (const Case &c : cases) {
    HttpRequest head;
    head.method = c.method;
    head.path = c.path;
    head.headers = {{"X-Decided", c.decided}, {"Content-Length", c.length}};
    HttpResponse response;
    Admission admission = Admit(routes, &gate, head, response);
    EXPECT_EQ(c.refused, admission.refused) << c.path;
    EXPECT_EQ(c.max_body, admission.max_body) << c.path;
    EXPECT_EQ(c.status, response.status) << c.path;
  }
  HttpRequest head;
  head.method = "POST";
  head.path = "/json";
  HttpResponse response;
  // With no gate, Admit refuses nothing.
  EXPECT_FALSE(Admit(routes, nullptr, head, response).refused);
}
