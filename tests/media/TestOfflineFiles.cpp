/*
 * Drives the offline media routes through the MediaFixture server: downloading audio from a local
 * test web server, uploading base64 data, listing, serving and deleting files in the media folder,
 * and removing leftover temporaries at start. Downloads write a temporary file first, so failed or
 * concurrent transfers must leave either the previous file or one whole new file, and listings
 * must skip temporaries. Each test checks both the answer body and the exact set of files left in
 * the media folder. An upload read from a spooled file must give the same answers and files as one
 * read from memory.
 */
#include "MediaFixture.hpp"
#include "outside/Base64.hpp"
#include "support/TestHttpServer.hpp"

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <regex>
#include <map>
#include <set>
#include <thread>

namespace zavora::test {
namespace {

// The 502 body shared by every failed transfer, whatever the cause.
constexpr const char *kDownloadFailed =
    "{\"ok\":false,\"error\":\"Could not save that audio file offline right now. Try again shortly.\"}";

class OfflineFilesTest : public MediaFixture {
 protected:
  OfflineFilesTest() {
    // Every test gets /episode.mp3, which serves 5000 bytes of the fixture pattern as audio/mpeg.
    web_.Route("/episode.mp3", [](const TestHttpServer::Request &) {
      return TestHttpServer::Reply{200, {{"Content-Type", "audio/mpeg"}}, Pattern(5000), {}};
    });
  }
  // members is the inside of the JSON object, without braces.
  Answer Download(const std::string &members) { return Post("/api/media/download", "{" + members + "}"); }
  std::string Url(const std::string &path) { return JsonQuote(web_.Url(path)); }
  std::vector<std::string> MediaNames() {
    std::vector<std::string> names;
    // Sorting makes the comparisons with literal vectors independent of directory order.
    for (const auto &e : std::filesystem::directory_iterator(MediaDir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The local web server that downloads fetch from; each test adds its own routes.
  TestHttpServer web_;
};

TEST_F(OfflineFilesTest, DownloadNames) {
  struct Case {
    std::string members;
    const char *file;
    const char *id;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"\"id\":\"ep-42\",\"ext\":\"m4a\"", "ep-42.m4a", "ep-42"},
           {"", "audio.mp3", "audio.mp3"},
           {"\"ext\":\"exe\",\"fileName\":\"tool\"", "tool.mp3", "tool.mp3"},
           {"\"fileName\":\"show.ogg\",\"ext\":\"mp3\"", "show.ogg", "show.ogg"},
           {"\"id\":\"../../x\",\"fileName\":\"ignored\"", "x.mp3", "../../x"},
           {"\"id\":7,\"fileName\":\"numbered\"", "numbered.mp3", "numbered.mp3"},
       }) {
    // The comma is added only when there are extra members, so the JSON stays valid.
    std::string members = "\"url\":" + Url("/episode.mp3") + (c.members.empty() ? "" : "," + c.members);
    Answer a = Download(members);
    ASSERT_EQ(200, a.status) << c.members;
    json::object answer = a.Json();
    EXPECT_EQ(c.file, JsonString(answer, "fileName")) << c.members;
    EXPECT_EQ(c.id, JsonString(answer, "id")) << c.members;
    EXPECT_EQ(5000, JsonInt(answer, "sizeBytes"));
    EXPECT_EQ(std::string("/api/media/file/") + c.file, JsonString(answer, "localUrl"));
    EXPECT_EQ(Pattern(5000), ReadFile(MediaDir() / c.file)) << c.members;
  }
  // The header is read from the last request the server saw.
  EXPECT_EQ("ZavoraMedia/1.1", web_.Requests().back().Header("User-Agent"));
  // No temporary file remains once each download has answered.
  for (const auto &name : MediaNames()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(OfflineFilesTest, ErrorPagesAndFailedTransfers) {
  web_.Route("/small-error", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{404, {{"Content-Type", "text/html"}}, std::string(300, 'e'), {}};
  });
  web_.Route("/large-error", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{404, {{"Content-Type", "text/html"}}, std::string(2000, 'e'), {}};
  });
  // 20000 bytes, then the connection breaks.
  web_.Route("/cut", [](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    // stream is asked for more with the byte count sent so far. Five chunks of 4000 bytes make
    // 20000, then an empty string ends the body, and cut drops the connection instead of closing
    // it properly.
    reply.stream = [](std::uint64_t sent) { return sent >= 20000 ? std::string() : std::string(4000, 'c'); };
    reply.cut = true;
    return reply;
  });
  // The downloads below use id keep, so this file shows whether a failure touched the existing
  // one.
  WriteFile(MediaDir() / "keep.mp3", "older file");

  // The server's status does not count; the size does.
  Answer small = Download("\"url\":" + Url("/small-error") + ",\"id\":\"keep\"");
  // The 300-byte page is refused with 502, and keep.mp3 keeps its old contents.
  EXPECT_EQ(502, small.status);
  EXPECT_EQ(kDownloadFailed, small.body);
  EXPECT_EQ("older file", ReadFile(MediaDir() / "keep.mp3"));
  // A transfer that does not end properly is not saved, whatever arrived.
  for (std::string url : {std::string("http://127.0.0.1:1/x.mp3"), web_.Url("/cut")}) {
    Answer failed = Download("\"url\":" + JsonQuote(url) + ",\"id\":\"keep\"");
    EXPECT_EQ(502, failed.status) << url;
    EXPECT_EQ("older file", ReadFile(MediaDir() / "keep.mp3"));
  }

  // The 2000-byte page passes the size check, so it is saved as page.mp3 despite its 404 status.
  Answer large = Download("\"url\":" + Url("/large-error") + ",\"id\":\"page\"");
  EXPECT_EQ(200, large.status);
  EXPECT_EQ(2000u, std::filesystem::file_size(MediaDir() / "page.mp3"));

  // An empty address, non-http schemes and an address with a line break are refused with 400
  // before any transfer.
  for (const char *url : {"", "ftp://x/a.mp3", "file:///etc/passwd", "http://x/\nmore"}) {
    Answer bad = Download("\"url\":" + JsonQuote(url));
    EXPECT_EQ(400, bad.status) << url;
    EXPECT_EQ("{\"ok\":false,\"error\":\"Invalid audio link for offline download.\"}", bad.body);
  }
  // Failed transfers left nothing behind: only the old file and the saved page exist.
  EXPECT_EQ((std::vector<std::string>{"keep.mp3", "page.mp3"}), MediaNames());
}

// Two downloads of one name at once each write a temporary file of their
// own: the file left is one of them whole, never a mix.
TEST_F(OfflineFilesTest, ConcurrentDownloadsOfOneNameNeverMix) {
  // The counter is bumped from the server's threads, hence atomic; the test waits until both
  // handlers have started.
  std::atomic<int> started{0};
  auto slow = [&](char fill) {
    return [&, fill](const TestHttpServer::Request &) {
      ++started;
      TestHttpServer::Reply reply;
      reply.stream = [&, fill](std::uint64_t sent) {
        // Each transfer sends 64 KiB as 16 chunks of 4096 bytes with 20 ms between chunks, about
        // 320 ms in all, so both are still running when the listing is taken.
        if (sent >= 64 * 1024) return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string(4096, fill);
      };
      return reply;
    };
  };
  web_.Route("/a", slow('a'));
  web_.Route("/b", slow('b'));
  Answer first, second;
  std::thread one([&] { first = Download("\"url\":" + Url("/a") + ",\"id\":\"same\""); });
  std::thread two([&] { second = Download("\"url\":" + Url("/b") + ",\"id\":\"same\""); });
  // While they run, their temporary files are not listed.
  while (started < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // 100 ms after both started, each transfer is part-way through its temporary file.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Answer listing = Get("/api/media/files");
  one.join();
  two.join();
  // The listing is empty: at that point only the hidden temporaries exist.
  EXPECT_EQ("{\"ok\":true,\"files\":[],\"totalBytes\":0}", listing.body);
  EXPECT_EQ(200, first.status);
  EXPECT_EQ(200, second.status);
  std::string saved = ReadFile(MediaDir() / "same.mp3");
  ASSERT_EQ(64u * 1024, saved.size());
  // Either download may end up as the file, but it must be all of one fill.
  EXPECT_TRUE(saved == std::string(saved.size(), 'a') || saved == std::string(saved.size(), 'b'));
  // Both temporaries are gone, and only the final name remains.
  EXPECT_EQ((std::vector<std::string>{"same.mp3"}), MediaNames());
}

TEST_F(OfflineFilesTest, Uploads) {
  // With no fileName the upload is saved as imported_track.mp3; four base64 characters give three
  // bytes.
  Answer a = Post("/api/media/upload", "{\"dataBase64\":\"AAEC\"}");
  EXPECT_EQ(200, a.status);
  EXPECT_EQ("{\"ok\":true,\"fileName\":\"imported_track.mp3\",\"sizeBytes\":3,\"localUrl\":"
            "\"/api/media/file/imported_track.mp3\"}",
            a.body);
  EXPECT_EQ(std::string("\0\1\2", 3), ReadFile(MediaDir() / "imported_track.mp3"));

  // Line breaks and missing padding; the same name twice keeps the second.
  a = Post("/api/media/upload", "{\"dataBase64\":\"aGVs\\r\\nbG8\",\"fileName\":\"imported_track.mp3\"}");
  EXPECT_EQ(5, JsonInt(a.Json(), "sizeBytes"));
  EXPECT_EQ("hello", ReadFile(MediaDir() / "imported_track.mp3"));

  // Data that is only whitespace is refused with 400 and writes no file.
  a = Post("/api/media/upload", "{\"dataBase64\":\"  \\n \",\"fileName\":\"x.mp3\"}");
  EXPECT_EQ(400, a.status);
  EXPECT_FALSE(std::filesystem::exists(MediaDir() / "x.mp3"));
  // Nothing decodable: an empty file.
  a = Post("/api/media/upload", "{\"dataBase64\":\"!!!\",\"fileName\":\"empty.wav\"}");
  // Unlike the whitespace-only case, this writes empty.wav with size 0.
  EXPECT_EQ(0, JsonInt(a.Json(), "sizeBytes"));
  EXPECT_EQ((std::vector<std::string>{"empty.wav", "imported_track.mp3"}), MediaNames());
}

// A body over 1 MiB reaches the route in a file, and is decoded from there
// piece by piece: every answer and file is the one a body in memory gives.
TEST_F(OfflineFilesTest, AnUploadReadFromAFileAnswersAsOneFromMemory) {
  // 900 KiB encode to 1228800 base64 characters, above 1 MiB (1048576). The escaped CRLF inserted
  // at offset 1000 puts a line break inside the long data.
  std::string long_data = Base64Encode(Pattern(900 * 1024));
  long_data.insert(1000, "\\r\\n");
  // The bodies cover padding, line breaks, member order, a duplicate key, a non-string fileName,
  // blank and undecodable data, a lone trailing character, non-string data, truncated JSON, a
  // non-object and a traversal name.
  const std::string bodies[] = {
      "{\"dataBase64\":\"AAEC\"}",
      "{\"fileName\":\"late.mp3\",\"dataBase64\":\"aGVs\\r\\nbG8\"}",
      "{\"dataBase64\":\"aGVsbG8=\",\"fileName\":\"after.ogg\"}",
      "{\"dataBase64\":\"AAEC\",\"dataBase64\":\"aGk\",\"fileName\":7}",
      "{\"dataBase64\":\"  \\n \",\"fileName\":\"blank.mp3\"}",
      "{\"dataBase64\":\"!!!\",\"fileName\":\"nothing.wav\"}",
      "{\"dataBase64\":\"AAECA\",\"fileName\":\"lone.mp3\"}",
      "{\"dataBase64\":5}",
      "{\"dataBase64\":\"AAEC\"",
      "[\"AAEC\"]",
      "{\"fileName\":\"../../big.mp3\",\"dataBase64\":\"" + long_data + "\"}",
  };
  for (const std::string &body : bodies) {
    Answer memory = Post("/api/media/upload", body);
    std::vector<std::string> names = MediaNames();
    std::map<std::string, std::string> files;
    // The contents are saved and the files removed, so the spooled run starts from an empty folder
    // and its files can be compared one by one.
    for (const std::string &name : names) files[name] = ReadFile(MediaDir() / name);
    for (const std::string &name : names) std::filesystem::remove(MediaDir() / name);

    HttpRequest request;
    request.method = "POST";
    request.path = "/api/media/upload";
    // The same body goes into a SpooledBody in the test directory and is handed straight to
    // Dispatch, so only the route's way of reading the body differs from the in-memory run.
    std::unique_ptr<SpooledBody> spooled = SpooledBody::Create(dir_.Path());
    spooled->Append(body);
    request.spooled_body = std::move(spooled);
    HttpResponse response;
    Dispatch(routes_, nullptr, request, response);
    EXPECT_EQ(memory.status, response.status) << body.substr(0, 80);
    EXPECT_EQ(memory.body, response.body) << body.substr(0, 80);
    EXPECT_EQ(names, MediaNames()) << body.substr(0, 80);
    for (const std::string &name : MediaNames()) {
      // Each file must match the in-memory run byte for byte, and is then removed before the next
      // body.
      EXPECT_TRUE(files[name] == ReadFile(MediaDir() / name)) << name;
      std::filesystem::remove(MediaDir() / name);
    }
  }
}

TEST_F(OfflineFilesTest, ListingServingAndDeleting) {
  EXPECT_EQ("{\"ok\":true,\"files\":[],\"totalBytes\":0}", Get("/api/media/files").body);
  WriteFile(MediaDir() / "a.mp3", "12345");
  // Temporaries in either letter case, hidden files and files in subfolders must not be listed;
  // notes.txt is listed although it is not audio.
  WriteFile(MediaDir() / "b.mp3.tmp", "x");
  WriteFile(MediaDir() / "c.mp3.TMP", "x");
  WriteFile(MediaDir() / ".hidden.mp3", "x");
  WriteFile(MediaDir() / "sub" / "inner.mp3", "x");
  WriteFile(MediaDir() / "notes.txt", "abc");
  WriteFile(MediaDir() / "My_Song.mp3", "song");

  json::object list = Get("/api/media/files").Json();
  std::map<std::string, json::object> files;
  for (const json::value &f : *JsonArray(list, "files")) files[JsonString(f.as_object(), "fileName")] = f.as_object();
  std::set<std::string> names;
  for (const auto &entry : files) names.insert(entry.first);
  EXPECT_EQ((std::set<std::string>{"a.mp3", "notes.txt", "My_Song.mp3"}), names);
  // totalBytes sums the listed files only: 5 + 3 + 4 = 12.
  EXPECT_EQ(12, JsonInt(list, "totalBytes"));
  EXPECT_EQ(5, JsonInt(files["a.mp3"], "sizeBytes"));
  EXPECT_EQ("/api/media/file/a.mp3", JsonString(files["a.mp3"], "localUrl"));
  EXPECT_TRUE(std::regex_match(JsonString(files["a.mp3"], "modifiedAt"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  // The path is percent-decoded and then cleaned like any other name, so "My Song.mp3" finds
  // My_Song.mp3.
  Answer song = Get("/api/media/file/My%20Song.mp3");
  EXPECT_EQ(200, song.status);
  EXPECT_EQ("song", song.body);
  EXPECT_EQ(404, Get("/api/media/file/notes.txt").status);  // names "notes.mp3"

  // Deleting a file that does not exist still answers ok true.
  EXPECT_EQ("{\"ok\":true}", Call("DELETE", "/api/media/file/nothing.mp3").body);
  EXPECT_EQ("{\"ok\":true}", Call("DELETE", "/api/media/file/My%20Song.mp3").body);
  EXPECT_FALSE(std::filesystem::exists(MediaDir() / "My_Song.mp3"));
  EXPECT_EQ("{\"ok\":true}", Post("/api/media/delete", "{\"fileName\":\"a.mp3\"}").body);
  EXPECT_FALSE(std::filesystem::exists(MediaDir() / "a.mp3"));
  // The POST route takes the name as it is, without decoding.
  WriteFile(MediaDir() / "x20y.mp3", "x");
  Post("/api/media/delete", "{\"fileName\":\"x%20y.mp3\"}");
  // The percent sign is kept and then cleaned with the rest of the name, which the test expects to
  // remove x20y.mp3.
  EXPECT_FALSE(std::filesystem::exists(MediaDir() / "x20y.mp3"));
}

TEST_F(OfflineFilesTest, LeftoverTemporariesAreRemovedAtStart) {
  // A name followed by twelve characters and .tmp is removed when the routes are rebuilt.
  // user.tmp, which does not have that form, stays, and so does the finished file.
  WriteFile(MediaDir() / "ep.mp3.0123456789ab.tmp", "half");
  WriteFile(MediaDir() / "user.tmp", "not ours");
  WriteFile(MediaDir() / "ep.mp3", "whole");
  Recreate();
  EXPECT_EQ((std::vector<std::string>{"ep.mp3", "user.tmp"}), MediaNames());
}

}  // namespace
}  // namespace zavora::test
