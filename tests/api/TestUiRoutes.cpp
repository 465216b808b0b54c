/*
 * Tests how UI files are found and served: UiFileOfPath turns a raw request path into a file under
 * the UI folder or refuses it, UiContentType picks a content type from an extension, and
 * ServeUiFile is run against a real temporary folder to fill an HttpResponse. The refusal cases
 * cover parent steps, encoded separators, control bytes, empty segments and an overlong name, and
 * a refused serve must leave the response as the caller set it.
 */
#include "api/UiRoutes.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zavora;
using namespace zavora::test;

// Decoding happens inside UiFileOfPath: "%20" becomes a blank, "%" without two hex digits after it
// stays as it is ("/100%.css"), but any escape that decodes to a dot step, a slash, a backslash, a
// NUL or a line break is refused, as are the same characters written plainly.
TEST(UiRoutes, RequestPathsStayInsideTheUiFolder) {
  const std::filesystem::path ui = "/srv/app/ui";
  struct Case {
    std::string path;  // as the request carries it, not decoded
    const char *file;  // nullptr: refused
  };
  for (const Case &c : std::initializer_list<Case>{
           {"/app.css", "/srv/app/ui/app.css"},
           {"/js/player.js", "/srv/app/ui/js/player.js"},
           {"/js/my%20module.js", "/srv/app/ui/js/my module.js"},
           {"/js/c++.js", "/srv/app/ui/js/c++.js"},  // "+" is no blank in a path
           {"/100%.css", "/srv/app/ui/100%.css"},
           {"", nullptr},
           {"/", nullptr},
           {"app.css", nullptr},
           {"/js/", nullptr},
           {"//etc/passwd", nullptr},
           {"/js//player.js", nullptr},
           {"/..", nullptr},
           {"/../data/zavora_radio.sqlite3", nullptr},
           {"/js/../index.html", nullptr},
           {"/./app.css", nullptr},
           {"/%2e%2e/data/zavora_radio.sqlite3", nullptr},
           {"/%2E%2E/%2e%2E/etc/passwd", nullptr},
           {"/js%2fplayer.js", nullptr},
           {"/js%2Fplayer.js", nullptr},
           {"/..%2f..%2fdata%2fzavora_radio.sqlite3", nullptr},
           {"/js%5cplayer.js", nullptr},
           {"/..%5c..%5cdata", nullptr},
           {"/js\\player.js", nullptr},
           {"/..\\data", nullptr},
           {"/app.css%00.png", nullptr},
           {std::string("/app.css\0.png", 13), nullptr},
           {"/a%0a.css", nullptr},
           {"/" + std::string(256, 'a') + ".js", nullptr}}) {
    auto file = UiFileOfPath(ui, c.path);
    if (c.file) {
      ASSERT_TRUE(file.has_value()) << c.path;
      // The folder need not exist on disk: the expected file is the folder joined with the decoded
      // path, compared as text.
      EXPECT_EQ(c.file, file->string()) << c.path;
    } else {
      EXPECT_FALSE(file.has_value()) << c.path << " -> " << (file ? file->string() : "");
    }
  }
}

// The extension is passed with its dot and matched without regard to case (".CSS"). Text types
// carry a UTF-8 charset and binary ones do not, while "", "." and any unlisted extension get
// nothing, so those files are never served.
TEST(UiRoutes, ContentTypesByExtension) {
  struct Case {
    const char *extension;
    const char *type;  // nullptr: not served
  };
  for (const Case &c : std::initializer_list<Case>{{".html", "text/html; charset=utf-8"},
                                                   {".js", "text/javascript; charset=utf-8"},
                                                   {".mjs", "text/javascript; charset=utf-8"},
                                                   {".CSS", "text/css; charset=utf-8"},
                                                   {".json", "application/json"},
                                                   {".png", "image/png"},
                                                   {".svg", "image/svg+xml"},
                                                   {".ttf", "font/ttf"},
                                                   {".woff2", "font/woff2"},
                                                   {".wav", "audio/wav"},
                                                   {"", nullptr},
                                                   {".", nullptr},
                                                   {".sqlite3", nullptr},
                                                   {".txt", nullptr},
                                                   {".jsx", nullptr},
                                                   {".j", nullptr}}) {
    auto type = UiContentType(c.extension);
    if (c.type) {
      ASSERT_TRUE(type.has_value()) << c.extension;
      EXPECT_EQ(c.type, *type) << c.extension;
    } else {
      EXPECT_FALSE(type.has_value()) << c.extension;
    }
  }
}

TEST(UiRoutes, ServesOnlyRegularFilesOfKnownTypes) {
  TempDir dir;
  // This makes a folder named "old.js", so a known extension alone cannot get a non-file served.
  std::filesystem::create_directories(dir.Path() / "js" / "old.js");
  std::ofstream(dir.Path() / "js" / "main.js") << "export {};\n";
  std::ofstream(dir.Path() / "notes.txt") << "not for the browser\n";

  UiFileForms forms;
  HttpRequest request;
  request.path = "/js/main.js";
  HttpResponse served;
  ASSERT_TRUE(ServeUiFile(dir.Path(), request, served, forms));
  EXPECT_EQ(200, served.status);
  EXPECT_EQ("text/javascript; charset=utf-8", served.content_type);
  EXPECT_EQ("no-cache", served.Header("Cache-Control"));
  EXPECT_TRUE(served.file.Valid());
  // 11 is the length of "export {};\n"; the body is given as an open file and its length rather
  // than as text.
  EXPECT_EQ(11u, served.file_length);

  // The refusals are a missing file, the folder named like a script, a regular file of unknown
  // type, a ".." step even though it leads back to main.js, and a folder with no extension.
  for (const char *path : {"/js/missing.js", "/js/old.js", "/notes.txt", "/js/../js/main.js", "/js"}) {
    HttpResponse refused;
    // 299 is a marker: a false return must leave status, headers and file untouched so the caller
    // writes its own answer.
    refused.status = 299;
    request.path = path;
    EXPECT_FALSE(ServeUiFile(dir.Path(), request, refused, forms)) << path;
    EXPECT_EQ(299, refused.status) << path << ": the caller answers";
    EXPECT_TRUE(refused.headers.empty()) << path;
    EXPECT_FALSE(refused.file.Valid()) << path;
  }
}
