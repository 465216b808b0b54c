// The page's own files as the real engine sends them: gzip to a client that
// takes it, validators and 304s, the connection kept for the next file.
#include "api/UiRoutes.hpp"
#include "common/Files.hpp"
#include "outside/Deflate.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zavora;
using namespace zavora::test;

namespace {

const Headers kTakesGzip = {{"Accept-Encoding", "gzip, deflate, br"}};

class PageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineProcess::Options options;
    options.copy_ui = true;
    engine_ = std::make_unique<EngineProcess>(options);
    std::filesystem::remove(Ui() / "stations_seed.json");
    ASSERT_TRUE(engine_->Start()) << engine_->Output();
  }
  std::filesystem::path Ui() const { return engine_->AppDir() / "ui"; }
  std::string FileText(const std::string &relative) const { return ReadWholeFile(Ui() / relative).value_or(""); }
  std::unique_ptr<EngineProcess> engine_;
};

}  // namespace

TEST_F(PageFiles, TextFilesGoOutInGzipToClientsThatTakeItAndPlainToOthers) {
  struct Case {
    const char *path;
    const char *file;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"/", "index.html"}, {"/index.html", "index.html"}, {"/js/main.js", "js/main.js"},
           {"/app.css", "app.css"}, {"/station_icons.json", "station_icons.json"}}) {
    const std::string bytes = FileText(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;

    HttpResult gz = Get(engine_->Url(c.path), kTakesGzip);
    EXPECT_EQ(200, gz.status) << c.path;
    EXPECT_EQ("gzip", gz.Header("Content-Encoding")) << c.path;
    EXPECT_EQ("Accept-Encoding", gz.Header("Vary")) << c.path;
    EXPECT_LT(gz.body.size(), bytes.size()) << c.path;
    EXPECT_EQ(bytes, Gunzip(gz.body)) << c.path;
    EXPECT_FALSE(gz.HasHeader("Connection")) << c.path;

    for (const Headers &plain_client : {Headers{}, Headers{{"Accept-Encoding", "gzip;q=0, identity"}}}) {
      HttpResult plain = Get(engine_->Url(c.path), plain_client);
      EXPECT_EQ(200, plain.status) << c.path;
      EXPECT_FALSE(plain.HasHeader("Content-Encoding")) << c.path;
      EXPECT_EQ("Accept-Encoding", plain.Header("Vary")) << c.path;
      EXPECT_EQ(bytes, plain.body) << c.path;
      // Two forms, two validators.
      EXPECT_FALSE(plain.Header("ETag").empty()) << c.path;
      EXPECT_NE(gz.Header("ETag"), plain.Header("ETag")) << c.path;
    }
  }
}

TEST_F(PageFiles, IfNoneMatchAnswers304ForTheFormItWouldSend) {
  const std::string url = engine_->Url("/js/state.js");
  const std::string gz_tag = Get(url, kTakesGzip).Header("ETag");
  const std::string plain_tag = Get(url).Header("ETag");
  ASSERT_FALSE(gz_tag.empty());
  ASSERT_FALSE(plain_tag.empty());
  struct Case {
    const char *label;
    Headers headers;
    long status;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"gzip, its tag", {{"Accept-Encoding", "gzip"}, {"If-None-Match", gz_tag}}, 304},
           {"gzip, among others, weak", {{"Accept-Encoding", "gzip"}, {"If-None-Match", "\"x\", W/" + gz_tag}}, 304},
           {"plain, its tag", {{"If-None-Match", plain_tag}}, 304},
           {"any", {{"If-None-Match", "*"}}, 304},
           {"plain, the gzip form's tag", {{"If-None-Match", gz_tag}}, 200},
           {"gzip, the plain form's tag", {{"Accept-Encoding", "gzip"}, {"If-None-Match", plain_tag}}, 200},
           {"another tag", {{"Accept-Encoding", "gzip"}, {"If-None-Match", "\"1-2\""}}, 200}}) {
    HttpResult r = Get(url, c.headers);
    EXPECT_EQ(c.status, r.status) << c.label;
    if (c.status == 304) {
      EXPECT_EQ("", r.body) << c.label;
      EXPECT_FALSE(r.Header("ETag").empty()) << c.label;
      EXPECT_EQ("no-cache", r.Header("Cache-Control")) << c.label;
    } else {
      EXPECT_FALSE(r.body.empty()) << c.label;
    }
  }
}

TEST_F(PageFiles, AChangedFileGetsANewValidatorAndANewGzipForm) {
  const std::string url = engine_->Url("/js/util.js");
  HttpResult before = Get(url, kTakesGzip);
  ASSERT_EQ(200, before.status);
  const std::string changed = FileText("js/util.js") + "\n// changed after the first request\n";
  std::ofstream(Ui() / "js" / "util.js", std::ios::trunc | std::ios::binary) << changed;

  HttpResult after = Get(url, {{"Accept-Encoding", "gzip"}, {"If-None-Match", before.Header("ETag")}});
  EXPECT_EQ(200, after.status);
  EXPECT_NE(before.Header("ETag"), after.Header("ETag"));
  EXPECT_EQ(changed, Gunzip(after.body));
  EXPECT_EQ(changed, Get(url).body);
}

TEST_F(PageFiles, ImagesAndLargeFilesGoOutAsTheyAre) {
  std::filesystem::create_directories(Ui() / "img");
  std::filesystem::copy_file(Ui() / "app-icon.png", Ui() / "img" / "logo.png");
  const std::string large(UiFileForms::kMaxCompressedFile + 1, 'a');
  std::ofstream(Ui() / "large.json", std::ios::binary) << "\"" << large << "\"";
  for (const char *path : {"/img/logo.png", "/large.json"}) {
    HttpResult r = Get(engine_->Url(path), kTakesGzip);
    EXPECT_EQ(200, r.status) << path;
    EXPECT_FALSE(r.HasHeader("Content-Encoding")) << path;
    EXPECT_FALSE(r.HasHeader("Vary")) << path;
    EXPECT_FALSE(r.Header("ETag").empty()) << path;
    EXPECT_EQ(FileText(std::string(path).substr(1)), r.body) << path;
  }
}

TEST_F(PageFiles, TheConnectionServesTheNextFile) {
  // Two requests on one connection: both answered, the second closing it.
  std::string answer = RawRequest(engine_->Port(),
                                  "GET /js/dom.js HTTP/1.1\r\nHost: x\r\n\r\n"
                                  "GET /js/api.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const size_t first = answer.find("HTTP/1.1 200");
  ASSERT_NE(std::string::npos, first) << answer;
  EXPECT_NE(std::string::npos, answer.find("HTTP/1.1 200", first + 1)) << answer;
  EXPECT_NE(std::string::npos, answer.find(FileText("js/api.js"))) << answer.substr(0, 400);
}
