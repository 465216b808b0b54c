// Compressed answers, the minimal return and the state validator, spoken
// over HTTP to the real executable. Without the request headers that ask
// for them, every answer is what it always was.
#include "common/Json.hpp"
#include "outside/Deflate.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"

#include <gtest/gtest.h>

using namespace zavora;
using namespace zavora::test;

namespace {

class CompactAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<EngineProcess>();
    std::filesystem::remove(engine_->AppDir() / "ui" / "stations_seed.json");
    ASSERT_TRUE(engine_->Start()) << engine_->Output();
  }
  std::string Url(const std::string &path) const { return engine_->Url(path); }
  std::unique_ptr<EngineProcess> engine_;
};

const Headers kGzip = {{"Accept-Encoding", "gzip"}};

}  // namespace

TEST_F(CompactAnswers, GzipOnlyWhenAcceptedAndTheSameBytesInside) {
  // A state larger than the compression threshold, and a small answer.
  std::string big = "[\"" + std::string(20000, 'x') + "\"]";
  ASSERT_EQ(200, Post(Url("/api/state/put"), "{\"section\":\"notes\",\"data\":" + big + "}").status);
  struct Case {
    const char *method, *path, *body;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"GET", "/api/state", ""},
           {"POST", "/api/state/put", "{\"section\":\"favorites\",\"data\":[\"a\"]}"},
           {"POST", "/api/settings", "{\"theme\":\"dark\"}"},
           {"POST", "/api/preset", "{\"preset\":\"talk_news\"}"},
           {"GET", "/api/stations/search?q=&limit=100", ""},
           {"GET", "/api/stations/search?q=hope&limit=1", ""},
       }) {
    const std::string what = std::string(c.method) + " " + c.path;
    HttpResult plain = Http(c.method, Url(c.path), c.body);
    HttpResult refused = Http(c.method, Url(c.path), c.body, {{"Accept-Encoding", "gzip;q=0, identity"}});
    HttpResult packed = Http(c.method, Url(c.path), c.body, kGzip);
    ASSERT_EQ(200, plain.status) << what;
    EXPECT_FALSE(plain.HasHeader("Content-Encoding")) << what;
    EXPECT_EQ(plain.body, refused.body) << what;
    EXPECT_FALSE(refused.HasHeader("Content-Encoding")) << what;
    EXPECT_EQ("application/json; charset=utf-8", packed.Header("Content-Type")) << what;
    if (plain.body.size() < 4096) {
      EXPECT_FALSE(packed.HasHeader("Content-Encoding")) << what;
      EXPECT_EQ(plain.body, packed.body) << what;
      continue;
    }
    EXPECT_EQ("gzip", packed.Header("Content-Encoding")) << what;
    EXPECT_EQ("Accept-Encoding", packed.Header("Vary")) << what;
    EXPECT_EQ("Accept-Encoding", plain.Header("Vary")) << what;
    EXPECT_LT(packed.body.size(), plain.body.size() / 5) << what;
    EXPECT_EQ(plain.body, Gunzip(packed.body)) << what;
  }
}

TEST_F(CompactAnswers, MinimalReturnLeavesTheStateOut) {
  const Headers minimal = {{"Prefer", "return=minimal"}};
  struct Case {
    const char *path, *body, *answer;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"/api/state/put", "{\"section\":\"favorites\",\"data\":[\"m\"]}", "{\"ok\":true}"},
           {"/api/settings", "{\"theme\":\"light\"}", "{\"ok\":true,\"success\":true}"},
           {"/api/preset", "{\"preset\":\"global_world\"}", "{\"ok\":true,\"success\":true}"},
       }) {
    HttpResult r = Post(Url(c.path), c.body, minimal);
    EXPECT_EQ(200, r.status) << c.path;
    EXPECT_EQ(c.answer, r.body) << c.path;
    EXPECT_EQ("return=minimal", r.Header("Preference-Applied")) << c.path;
    HttpResult full = Post(Url(c.path), c.body);
    EXPECT_FALSE(full.HasHeader("Preference-Applied")) << c.path;
    EXPECT_NE(std::string::npos, full.body.find(",\"state\":{")) << c.path;
  }
  // The writes happened.
  json::object state = ParseObjectOrEmpty(Get(Url("/api/state")).body);
  EXPECT_EQ("[\"m\"]", ToJson(state["favorites"]));
  EXPECT_EQ("warm", JsonString(state["settings"].as_object(), "eqPreset"));
}

TEST_F(CompactAnswers, StateValidator) {
  HttpResult first = Get(Url("/api/state"));
  const std::string etag = first.Header("ETag");
  ASSERT_FALSE(etag.empty());
  HttpResult same = Get(Url("/api/state"), {{"If-None-Match", etag}});
  EXPECT_EQ(304, same.status);
  EXPECT_EQ("", same.body);
  EXPECT_EQ(etag, same.Header("ETag"));
  EXPECT_EQ(304, Get(Url("/api/state"), {{"If-None-Match", "\"other\", " + etag}, {"Accept-Encoding", "gzip"}}).status);
  EXPECT_EQ(200, Get(Url("/api/state"), {{"If-None-Match", "\"other\""}}).status);

  Post(Url("/api/state/put"), "{\"section\":\"recent\",\"data\":[1]}", {{"Prefer", "return=minimal"}});
  HttpResult changed = Get(Url("/api/state"), {{"If-None-Match", etag}});
  EXPECT_EQ(200, changed.status);
  EXPECT_NE(etag, changed.Header("ETag"));
  EXPECT_NE(first.body, changed.body);
}

// "?catalogue=none": the whole state but its "stations" member, byte for
// byte, with a validator of its own that a catalogue write leaves alone.
TEST_F(CompactAnswers, StateWithoutTheCatalogue) {
  Post(Url("/api/state/put"), "{\"section\":\"stations\",\"data\":[{\"id\":\"c1\",\"name\":\"C\",\"url\":\"http://c.example/\"}]}",
       {{"Prefer", "return=minimal"}});
  HttpResult whole = Get(Url("/api/state"));
  HttpResult part = Get(Url("/api/state?catalogue=none"));
  ASSERT_EQ(200, part.status);
  EXPECT_EQ(whole.Header("Content-Type"), part.Header("Content-Type"));
  const std::string member = ",\"stations\":[{\"id\":\"c1\",\"name\":\"C\",\"url\":\"http://c.example/\"}]";
  std::string expected = whole.body;
  ASSERT_NE(std::string::npos, expected.find(member));
  expected.erase(expected.find(member), member.size());
  EXPECT_EQ(expected, part.body);
  const std::string etag = part.Header("ETag");
  EXPECT_FALSE(etag.empty());
  EXPECT_NE(whole.Header("ETag"), etag);
  EXPECT_EQ(304, Get(Url("/api/state?catalogue=none"), {{"If-None-Match", etag}}).status);
  EXPECT_EQ(200, Get(Url("/api/state"), {{"If-None-Match", etag}}).status);
  // Any other value is the whole state.
  EXPECT_EQ(whole.body, Get(Url("/api/state?catalogue=all")).body);

  Post(Url("/api/state/put"), "{\"section\":\"stations\",\"data\":[]}", {{"Prefer", "return=minimal"}});
  EXPECT_EQ(304, Get(Url("/api/state?catalogue=none"), {{"If-None-Match", etag}}).status);
  Post(Url("/api/state/put"), "{\"section\":\"favorites\",\"data\":[\"c1\"]}", {{"Prefer", "return=minimal"}});
  HttpResult changed = Get(Url("/api/state?catalogue=none"), {{"If-None-Match", etag}});
  EXPECT_EQ(200, changed.status);
  EXPECT_NE(std::string::npos, changed.body.find("\"favorites\":[\"c1\"]"));
  EXPECT_EQ(std::string::npos, changed.body.find("\"stations\""));
}
