/*
 * Checks the media manager's HTTP handling through MediaFixture: which paths it claims, how
 * unknown routes and malformed upload bodies are answered, how local write failures surface, and
 * that names arriving in requests never reach files outside the media folder. Each test drives the
 * manager with Get, Post or Call and inspects the returned Answer's taken flag, status, body and
 * headers, or the files left on disk.
 */
#include "MediaFixture.hpp"

#include <initializer_list>

namespace zavora::test {
namespace {

// The exact body expected for every claimed but unserved route; it is compared byte for byte, so
// any change to this JSON text breaks the test.
constexpr const char *kNotAvailable = "{\"ok\":false,\"error\":\"Media action is not available.\"}";

class MediaManagerTest : public MediaFixture {};

TEST_F(MediaManagerTest, CreatesItsFolders) {
  EXPECT_TRUE(std::filesystem::is_directory(MediaDir()));
  EXPECT_TRUE(std::filesystem::is_directory(IconDir()));
}

TEST_F(MediaManagerTest, TakesOnlyItsOwnPathsAndAnswersUnknownOnes404) {
  // Only paths below "/api/media/" are claimed: the bare prefix, a longer word that shares it,
  // another API, an empty path and an upper-case path are all left untaken for other handlers.
  for (const char *path : {"/api/media", "/api/mediax", "/api/state", "", "/API/MEDIA/files"}) {
    Answer a = Get(path);
    EXPECT_FALSE(a.taken) << path;
  }
  struct Case {
    const char *method;
    const char *path;
  };
  // Each pair passes the prefix check, so it is taken, yet answered 404: path matching is
  // case-sensitive, a trailing slash is not trimmed, and a known path with the wrong method still
  // fails.
  for (const Case &c : std::initializer_list<Case>{{"GET", "/api/media/Fetch"},
                                                   {"GET", "/api/media/fetch/"},
                                                   {"POST", "/api/media/files"},
                                                   {"GET", "/api/media/record/start"},
                                                   {"PUT", "/api/media/upload"},
                                                   {"HEAD", "/api/media/files"},
                                                   {"GET", "/api/media/"}}) {
    Answer a = Call(c.method, c.path);
    EXPECT_TRUE(a.taken) << c.path;
    EXPECT_EQ(404, a.status) << c.method << " " << c.path;
    EXPECT_EQ(kNotAvailable, a.body) << c.path;
    EXPECT_EQ("application/json; charset=utf-8", a.content_type);
    EXPECT_EQ("close", a.Header("Connection"));
    EXPECT_EQ("no-cache", a.Header("Cache-Control"));
  }
  // The method, unlike the path, is matched without regard to case, so "get" on the files route is
  // served with 200.
  Answer lower = Call("get", "/api/media/files");
  EXPECT_EQ(200, lower.status);
}

TEST_F(MediaManagerTest, BodiesThatAreNotObjectsCountAsEmpty) {
  // An empty body, invalid JSON, an array, a bare string and an object whose dataBase64 is not a
  // string all produce the same 400 as an upload with no data at all.
  for (const char *body : {"", "not json", "[1,2]", "\"text\"", "{\"dataBase64\":42}"}) {
    Answer a = Post("/api/media/upload", body);
    EXPECT_EQ(400, a.status) << body;
    EXPECT_EQ("{\"ok\":false,\"error\":\"No audio file data was received.\"}", a.body) << body;
  }
}

TEST_F(MediaManagerTest, LocalFailuresAnswer500WithTheirMessage) {
  // The media folder replaced by a plain file: nothing can be written in it.
  std::filesystem::remove_all(MediaDir());
  WriteFile(MediaDir(), "not a folder");
  Answer a = Post("/api/media/upload", "{\"dataBase64\":\"AAEC\",\"fileName\":\"x.mp3\"}");
  EXPECT_EQ(500, a.status);
  json::object error = a.Json();
  EXPECT_FALSE(JsonBool(error, "ok", true));
  EXPECT_FALSE(JsonString(error, "error").empty());
  // Starting a recording also answers 500 with a JSON content type once its folder cannot be used;
  // the address is port 1 on loopback, where no server is expected to listen.
  a = Post("/api/media/record/start", "{\"url\":\"http://127.0.0.1:1/\"}");
  EXPECT_EQ(500, a.status);
  EXPECT_EQ("application/json; charset=utf-8", a.content_type);
}

// Names from the network never reach a file outside the media folder: every
// one of them is read as a plain name inside it.
TEST_F(MediaManagerTest, HostileNamesStayInsideTheMediaFolder) {
  const std::string secret = "outside bytes that must not leak";
  const std::vector<std::filesystem::path> outside = {
      dir_.Path() / "secret.mp3", dir_.Path() / "data" / "secret.mp3", IconDir() / "secret.mp3",
      dir_.Path() / "data" / "secret.txt"};
  for (const auto &path : outside) WriteFile(path, secret);
  WriteFile(MediaDir() / "notes.txt", secret);

  // A 100000-character name checks that an overlong name is answered 404 like any other bad name;
  // only its first 60 characters are printed on failure.
  const std::string long_name(100000, 'a');
  // The names try to escape in raw, percent-encoded and backslash forms, as absolute paths, with
  // an embedded NUL and a drive prefix; "notes.txt" sits inside the folder but is not a media
  // file, so it too must be refused.
  for (const std::string &name : std::initializer_list<std::string>{
           "../secret.mp3", "..%2Fsecret.mp3", "%2E%2E%2Fsecret.mp3", "..%5Csecret.mp3", "..\\secret.mp3",
           "%2Fetc%2Fpasswd", "/etc/passwd", "..%2F..%2Fdata%2Fsecret.txt", "secret.mp3%00.txt",
           "..%00/secret.mp3", "notes.txt", "%2e%2e", "..", long_name, "C:%5Csecret.mp3"}) {
    Answer a = Get("/api/media/file/" + name);
    EXPECT_EQ(404, a.status) << name.substr(0, 60);
    EXPECT_EQ(std::string::npos, a.body.find(secret)) << name.substr(0, 60);
    a = Call("DELETE", "/api/media/file/" + name);
    // Delete answers ok even when nothing matched, so what proves that nothing outside was removed
    // is the ReadFile check after the loop.
    EXPECT_EQ("{\"ok\":true}", a.body);
    // The POST form receives the decoded name, so the escape attempt reaches it as literal
    // characters rather than percent escapes.
    a = Post("/api/media/delete", "{\"fileName\":" + JsonQuote(UrlDecode(name)) + "}");
    EXPECT_EQ("{\"ok\":true}", a.body);
  }
  for (const auto &path : outside) EXPECT_EQ(secret, ReadFile(path)) << path;
  EXPECT_EQ(secret, ReadFile(MediaDir() / "notes.txt"));

  // An upload under a hostile name lands inside the media folder.
  Answer up = Post("/api/media/upload", "{\"dataBase64\":\"AAEC\",\"fileName\":\"../../secret.mp3\"}");
  EXPECT_EQ(200, up.status);
  // The upload strips directory parts: "../../secret.mp3" is stored and reported as "secret.mp3",
  // and the file's bytes must equal the decoded payload exactly.
  EXPECT_EQ("secret.mp3", JsonString(up.Json(), "fileName"));
  EXPECT_EQ(std::string("\x00\x01\x02", 3), ReadFile(MediaDir() / "secret.mp3"));
  for (const auto &path : outside) EXPECT_EQ(secret, ReadFile(path)) << path;
}

}  // namespace
}  // namespace zavora::test
