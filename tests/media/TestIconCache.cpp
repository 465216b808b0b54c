/*
 * Tests the icon proxy. SniffImageType must name an image type from its leading bytes alone.
 * IconCacheTest serves logos from a local TestHttpServer and requests them through
 * /api/media/icon, then inspects both the answers and the cache files in IconDir. Cache files are
 * named by IconCache::Key of the address with the suffixes .img, .ct and .miss. Fetches counts the
 * upstream requests per path, which is how each test tells a cache hit from a new download.
 */
#include "media/IconCache.hpp"

#include "MediaFixture.hpp"
#include "common/Text.hpp"
#include "support/TestHttpServer.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <initializer_list>

namespace zavora::test {
namespace {

// Pads with 'x' up to size and never shortens a longer head. The default of 64 puts every
// signature above the minimum length that the "shorter than 12 bytes" case relies on.
std::string Padded(std::string head, std::size_t size = 64) {
  head.resize(std::max(size, head.size()), 'x');
  return head;
}

const std::string kPng = Padded("\x89PNG\r\n\x1a\n");
const std::string kJpeg = Padded("\xFF\xD8\xFF\xE0");
const std::string kGif = Padded("GIF89a");
// The explicit length is needed because the literal holds NUL bytes, and the const char*
// constructor would stop at the first of them.
const std::string kWebp = Padded(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
// Same reason as above; kCur below differs only in one byte, and both are expected to map to
// image/x-icon.
const std::string kIco = Padded(std::string("\0\0\1\0\1\0", 6));
const std::string kCur = Padded(std::string("\0\0\2\0\1\0", 6));
const std::string kBmp = Padded("BM");
// Not padded: SVG is recognized as text, so its length does not matter.
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"></svg>";

TEST(SniffImageType, Signatures) {
  struct Case {
    std::string bytes;
    const char *type;  // nullptr: not an image
  };
  // An XML prolog and comment before the root element; an svg root after it is still found. The
  // same prolog followed by 256 blanks is expected not to be found, so the text search only looks
  // a bounded distance in.
  const std::string xml_head = "<?xml version=\"1.0\"?>\n<!-- logo -->\n";
  for (const Case &c : std::initializer_list<Case>{
           {kPng, "image/png"},
           {kJpeg, "image/jpeg"},
           {kGif, "image/gif"},
           {kWebp, "image/webp"},
           {kIco, "image/x-icon"},
           {kCur, "image/x-icon"},
           {kBmp, "image/bmp"},
           {kSvg, "image/svg+xml"},
           {"  \r\n<SVG width='1'></SVG>", "image/svg+xml"},
           {xml_head + kSvg, "image/svg+xml"},
           {xml_head + std::string(256, ' ') + kSvg, nullptr},
           {"<?xml version=\"1.0\"?><rss></rss>", nullptr},
           {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), nullptr},
           {"<!DOCTYPE html><html><body>Not found</body></html>", nullptr},
           {"\x89PNG\r\n\x1a\n", nullptr},  // shorter than 12 bytes
           {"", nullptr},
       }) {
    auto type = SniffImageType(c.bytes);
    if (c.type) {
      // value_or puts "(none)" into the failure message instead of throwing on an empty optional.
      EXPECT_EQ(c.type, type.value_or("(none)")) << c.bytes.substr(0, 20);
    } else {
      EXPECT_FALSE(type.has_value()) << c.bytes.substr(0, 20);
    }
  }
}

class IconCacheTest : public MediaFixture {
 protected:
  // The address goes into the query unencoded, so callers pass any percent escapes (as in
  // "%20%20") themselves.
  Answer Icon(const std::string &url) { return Get("/api/media/icon", "url=" + url); }
  std::size_t Fetches(const std::string &path) {
    std::size_t n = 0;
    // Adds one for each logged request whose path matches; the bool converts to 0 or 1.
    for (const auto &r : logos_.Requests()) n += r.path == path;
    return n;
  }
  // The reply's status, body and type are captured by value. A later test calls Serve again on the
  // same path and expects the new reply to be used.
  void Serve(const std::string &path, int status, std::string body, std::string type = "image/png") {
    logos_.Route(path, [=](const TestHttpServer::Request &) {
      return TestHttpServer::Reply{status, {{"Content-Type", type}}, body, {}};
    });
  }
  TestHttpServer logos_;
};

// For each format, the first request downloads and answers from memory. The second must be
// streamed from the cache file with the same bytes and type, and the upstream fetch count must
// stay at one.
TEST_F(IconCacheTest, FetchesOnceThenServesFromTheCacheFile) {
  struct Case {
    const char *path;
    std::string body;
    const char *type;
  };
  for (const Case &c : std::initializer_list<Case>{{"/a.png", kPng, "image/png"},
                                                   {"/a.jpg", kJpeg, "image/jpeg"},
                                                   {"/a.gif", kGif, "image/gif"},
                                                   {"/a.webp", kWebp, "image/webp"},
                                                   {"/a.ico", kIco, "image/x-icon"},
                                                   {"/a.bmp", kBmp, "image/bmp"},
                                                   {"/a.svg", kSvg, "image/svg+xml"}}) {
    // The server's own content type is not trusted: the bytes decide.
    Serve(c.path, 200, c.body, "application/octet-stream");
    Answer first = Icon(logos_.Url(c.path));
    ASSERT_EQ(200, first.status) << c.path;
    EXPECT_EQ(c.type, first.content_type) << c.path;
    EXPECT_EQ(c.body, first.body) << c.path;
    // One week (7 x 86400 s) for served images, against one hour for misses in the next test.
    EXPECT_EQ("public, max-age=604800", first.Header("Cache-Control"));
    EXPECT_EQ("close", first.Header("Connection"));

    Answer second = Icon(logos_.Url(c.path));
    EXPECT_EQ(200, second.status) << c.path;
    EXPECT_TRUE(second.streamed) << c.path;
    EXPECT_EQ(c.type, second.content_type) << c.path;
    EXPECT_EQ(c.body, second.body) << c.path;
    EXPECT_EQ("public, max-age=604800", second.Header("Cache-Control"));
    EXPECT_EQ(1u, Fetches(c.path)) << c.path;

    std::string key = IconCache::Key(logos_.Url(c.path));
    EXPECT_EQ(c.body, ReadFile(IconDir() / (key + ".img")));
    // The .ct file holds the content type followed by a newline, and .img holds the exact bytes
    // received.
    EXPECT_EQ(std::string(c.type) + "\n", ReadFile(IconDir() / (key + ".ct")));
  }
  // Nothing but the cache files is left behind.
  for (const auto &entry : std::filesystem::directory_iterator(IconDir())) {
    // Any other extension, such as a temporary download file, would fail here.
    std::string ext = entry.path().extension().string();
    EXPECT_TRUE(ext == ".img" || ext == ".ct") << entry.path();
  }
}

TEST_F(IconCacheTest, FailuresAreRememberedForSixHours) {
  Serve("/missing.png", 404, "<html><body>404 Not Found</body></html>", "text/html");
  Serve("/page.png", 200, "<!DOCTYPE html><html><body>Welcome to our station</body></html>", "text/html");
  Serve("/error.png", 500, kPng);
  for (const char *path : {"/missing.png", "/page.png", "/error.png"}) {
    const std::string url = logos_.Url(path);
    Answer a = Icon(url);
    EXPECT_EQ(404, a.status) << path;
    EXPECT_EQ("", a.body) << path;
    EXPECT_EQ("public, max-age=3600", a.Header("Cache-Control")) << path;
    const auto miss = IconDir() / (IconCache::Key(url) + ".miss");
    EXPECT_TRUE(std::filesystem::exists(miss)) << path;
    // The repeat is answered from the .miss file, which is why the fetch count below is still 1.
    EXPECT_EQ(404, Icon(url).status);
    EXPECT_EQ(1u, Fetches(path)) << path;

    // A miss six hours old is tried again.
    std::time_t old = std::time(nullptr) - 6 * 3600 - 5;
    // Backdates the .miss file's access and modification times to 6 h 5 s ago, just past the
    // limit, so the next request fetches again.
    utimbuf times{old, old};
    ASSERT_EQ(0, ::utime(miss.c_str(), &times));
    EXPECT_EQ(404, Icon(url).status);
    EXPECT_EQ(2u, Fetches(path)) << path;
  }
  // A miss is replaced by the image once the server has one.
  Serve("/missing.png", 200, kPng);
  const std::string url = logos_.Url("/missing.png");
  const auto miss = IconDir() / (IconCache::Key(url) + ".miss");
  // Seven hours old, well past the limit. The request fetches the new PNG, answers 200 and must
  // delete the stale .miss.
  std::time_t old = std::time(nullptr) - 7 * 3600;
  utimbuf times{old, old};
  ::utime(miss.c_str(), &times);
  EXPECT_EQ(200, Icon(url).status);
  EXPECT_FALSE(std::filesystem::exists(miss));
}

// The size boundary: a 23-byte image is rejected with 404. A 24-byte image is served but fetched
// again on the second request. A 25-byte one is served from the cache after one fetch.
TEST_F(IconCacheTest, SmallImagesAndIncompleteEntriesAreFetchedAgain) {
  Serve("/24.png", 200, Padded("\x89PNG", 24));
  Serve("/25.png", 200, Padded("\x89PNG", 25));
  Serve("/23.png", 200, Padded("\x89PNG", 23));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(200, Icon(logos_.Url("/24.png")).status);
    EXPECT_EQ(200, Icon(logos_.Url("/25.png")).status);
  }
  EXPECT_EQ(2u, Fetches("/24.png"));  // stored, but too small to be served from the cache
  EXPECT_EQ(1u, Fetches("/25.png"));
  EXPECT_EQ(404, Icon(logos_.Url("/23.png")).status);

  // An image without its type file is fetched again, and both are written.
  Serve("/a.png", 200, kPng);
  const std::string url = logos_.Url("/a.png");
  EXPECT_EQ(200, Icon(url).status);
  // Leaves the .img without its .ct. The entry counts as incomplete, so the request must not
  // stream (again.streamed is false), must fetch a second time, and must rewrite the type file.
  std::filesystem::remove(IconDir() / (IconCache::Key(url) + ".ct"));
  Answer again = Icon(url);
  EXPECT_EQ(200, again.status);
  EXPECT_FALSE(again.streamed);
  EXPECT_EQ(2u, Fetches("/a.png"));
  EXPECT_TRUE(std::filesystem::exists(IconDir() / (IconCache::Key(url) + ".ct")));
}

TEST_F(IconCacheTest, AddressesAndKeys) {
  // An empty query, an empty url, a non-http scheme, a javascript: address and an encoded newline
  // all get the same 400 plain-text answer.
  for (const char *query : {"", "url=", "url=ftp://x/a.png", "url=javascript:x", "url=http://x/%0Aa.png"}) {
    Answer a = Get("/api/media/icon", query);
    EXPECT_EQ(400, a.status) << query;
    EXPECT_EQ("text/plain", a.content_type);
    EXPECT_EQ("Invalid icon URL", a.body);
  }
  // The key keeps case, so addresses differing only in case get separate entries. It is always 32
  // characters long.
  EXPECT_NE(IconCache::Key("http://x/A.png"), IconCache::Key("http://x/a.png"));
  EXPECT_EQ(32u, IconCache::Key("http://x/a.png").size());
  // Blanks around the address do not make another entry.
  Serve("/b.png", 200, kPng);
  // Percent-encoded blanks around the address are trimmed before keying, so the plain request that
  // follows is a cache hit.
  EXPECT_EQ(200, Icon("%20%20" + logos_.Url("/b.png") + "%20").status);
  EXPECT_EQ(200, Icon(logos_.Url("/b.png")).status);
  EXPECT_EQ(1u, Fetches("/b.png"));
}

TEST_F(IconCacheTest, HostileLogoServersAreCutAtTheLimits) {
  // Endless data: cut at 524288 bytes; a redirect loop: cut by the redirect
  // bound. Both end as a miss.
  logos_.Route("/endless.png", [](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "image/png"}};
    // The first chunk is a valid PNG head and then 64 KiB of filler follows forever. The
    // 524288-byte limit is eight such chunks, so a cut download must end as a miss and not as a
    // truncated image.
    reply.stream = [](std::uint64_t sent) { return sent == 0 ? kPng : std::string(65536, 'x'); };
    return reply;
  });
  logos_.Route("/loop.png", [this](const TestHttpServer::Request &) {
    // Redirects to itself, so only the redirect bound can end the request.
    return TestHttpServer::Reply{302, {{"Location", logos_.Url("/loop.png")}}, "", {}};
  });
  for (const char *path : {"/endless.png", "/loop.png"}) {
    Answer a = Icon(logos_.Url(path));
    EXPECT_EQ(404, a.status) << path;
  }
  // A redirect to an image is followed.
  logos_.Route("/moved.png", [this](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{301, {{"Location", logos_.Url("/a.gif")}}, "", {}};
  });
  Serve("/a.gif", 200, kGif);
  // The 301 is followed to /a.gif, and the type comes from the GIF bytes found there.
  EXPECT_EQ("image/gif", Icon(logos_.Url("/moved.png")).content_type);
  // A logo server that is not there.
  EXPECT_EQ(404, Icon("http://127.0.0.1:1/a.png").status);
}

// Checks the exact User-Agent string on the last request the logo server saw.
TEST_F(IconCacheTest, SendsTheBrowserAgent) {
  Serve("/ua.png", 200, kPng);
  Icon(logos_.Url("/ua.png"));
  auto requests = logos_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36",
            requests.back().Header("User-Agent"));
}

}  // namespace
}  // namespace zavora::test
