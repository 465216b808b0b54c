// The real executable, started headless in a temporary app folder.
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

using namespace zavora;
using namespace zavora::test;

namespace {

// The exact body the engine sends for an unknown route. Tests compare it whole, so any change to
// its wording or key order fails them.
constexpr const char *kNotFound = "{\"ok\":false,\"error\":\"Requested route was not found.\"}";

// Checks the three headers that every JSON answer of the engine carries. `what` is added to each
// failure message so that the failing case in a loop can be told apart.
void ExpectJsonHeaders(const HttpResult &r, const std::string &what) {
  EXPECT_EQ("application/json; charset=utf-8", r.Header("Content-Type")) << what;
  EXPECT_EQ("close", r.Header("Connection")) << what;
  EXPECT_EQ("no-cache", r.Header("Cache-Control")) << what;
}

// Fetches the whole state document. A non-200 answer is recorded as a failure, but the test goes
// on with whatever ParseObjectOrEmpty makes of the body.
json::object State(EngineProcess &engine) {
  HttpResult r = Get(engine.Url("/api/state"));
  EXPECT_EQ(200, r.status);
  return ParseObjectOrEmpty(r.body);
}

// An engine without the shipped catalogue: the six built-in stations.
EngineProcess::Options SmallEngine() {
  // copy_ui gives the engine a ui folder to serve. The catalogue file inside it is deleted in
  // SetUp, not here, so every engine built from these options still needs that step.
  EngineProcess::Options options;
  options.copy_ui = true;
  return options;
}

// Each test gets a freshly started engine on the built-in seed. The process object lives in
// engine_ for the whole test.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<EngineProcess>(SmallEngine());
    // The big catalogue is not needed here: the built-in seed is used.
    std::filesystem::remove(engine_->AppDir() / "ui" / "stations_seed.json");
    // An ASSERT in SetUp stops the test body from running when the start fails, and the engine's
    // output is printed to show why.
    ASSERT_TRUE(engine_->Start()) << engine_->Output();
  }
  std::unique_ptr<EngineProcess> engine_;
};

}  // namespace

// The line must carry the port that is actually served. That port can differ from the configured
// one, as the EnginePorts test below shows.
TEST_F(Engine, PrintsTheHeadlessLineWithTheServedPort) {
  EXPECT_EQ("[ZavoraCode] Local engine listening at http://127.0.0.1:" + std::to_string(engine_->Port()) + "/",
            engine_->HeadlessLine());
}

TEST_F(Engine, ServesTheUserInterfaceFiles) {
  struct Case {
    const char *path;
    int status;
    const char *type;
    const char *cache;
    const char *connection = "";  // the page's files keep the connection open for the next one
  };
  // Each row gives a path and the exact headers expected. connection stays "" unless the answer
  // must close, and /app-icon.png is the only row that closes and is not cached.
  for (const Case &c : std::initializer_list<Case>{{"/", 200, "text/html; charset=utf-8", "no-cache"},
                                                   {"/index.html", 200, "text/html; charset=utf-8", "no-cache"},
                                                   // the suite's entry answers it first, uncached
                                                   {"/app-icon.png", 200, "image/png", "no-cache", "close"},
                                                   {"/favicon.ico", 200, "image/png", "public, max-age=86400"},
                                                   {"/app-icon.ico", 200, "image/png", "public, max-age=86400"},
                                                   {"/fonts/fontawesome.ttf", 200, "font/ttf", "public, max-age=86400"}}) {
    // The font is optional in the copied ui folder, so its row is skipped when the file is absent.
    // The route /fonts/fontawesome.ttf is backed by ui/fontawesome.ttf, not by a ui/fonts folder.
    if (std::string(c.path) == "/fonts/fontawesome.ttf" &&
        !std::filesystem::exists(engine_->AppDir() / "ui" / "fontawesome.ttf"))
      continue;
    HttpResult r = Get(engine_->Url(c.path));
    EXPECT_EQ(c.status, r.status) << c.path;
    EXPECT_EQ(c.type, r.Header("Content-Type")) << c.path;
    EXPECT_EQ(c.cache, r.Header("Cache-Control")) << c.path;
    EXPECT_EQ(c.connection, r.Header("Connection")) << c.path;
    EXPECT_FALSE(r.body.empty()) << c.path;
  }
  // favicon.ico is answered with the bytes of app-icon.png, so the body's length must equal that
  // file's size.
  std::uintmax_t png = std::filesystem::file_size(engine_->AppDir() / "ui" / "app-icon.png");
  EXPECT_EQ(png, Get(engine_->Url("/favicon.ico")).body.size());
}

TEST_F(Engine, MissingFilesAnswerPlainNotFound) {
  std::filesystem::remove(engine_->AppDir() / "ui" / "index.html");
  std::filesystem::create_directories(engine_->AppDir() / "ui" / "fonts");
  // A file now exists at the literal path ui/fonts/fontawesome.ttf, yet the font route must still
  // answer 404. This shows the route reads only ui/fontawesome.ttf. Moving the icon away also
  // makes /favicon.ico 404.
  std::filesystem::rename(engine_->AppDir() / "ui" / "app-icon.png", engine_->AppDir() / "ui" / "fonts" / "fontawesome.ttf");
  std::filesystem::remove(engine_->AppDir() / "ui" / "fontawesome.ttf");
  // These files are looked up by fixed name. When they are missing the answer is a plain-text 404
  // with no Cache-Control header, unlike the JSON 404 given for unknown routes.
  for (const char *path : {"/", "/fonts/fontawesome.ttf", "/favicon.ico"}) {
    HttpResult r = Get(engine_->Url(path));
    EXPECT_EQ(404, r.status) << path;
    EXPECT_EQ("Not found", r.body) << path;
    EXPECT_FALSE(r.HasHeader("Cache-Control")) << path;
  }
}

TEST_F(Engine, ServesTheWebApplicationsFilesByPath) {
  // The files set up below test three things: a wav in a new subfolder is served, a .txt file is
  // not, and a folder named like a css file must not be served as one.
  const std::filesystem::path ui = engine_->AppDir() / "ui";
  std::filesystem::create_directories(ui / "sounds");
  std::ofstream(ui / "sounds" / "beep.wav") << "RIFF";
  std::ofstream(ui / "notes.txt") << "a file of a type that is not served";
  std::filesystem::create_directories(ui / "folder.css");
  struct Case {
    const char *path;
    const char *type;
    const char *cache;
  };
  // Each served file must equal the file on disk byte for byte. None of them carries a Connection
  // header, unlike the JSON answers.
  for (const Case &c : std::initializer_list<Case>{{"/app.css", "text/css; charset=utf-8", "no-cache"},
                                                   {"/js/main.js", "text/javascript; charset=utf-8", "no-cache"},
                                                   {"/js/feed-parser.js", "text/javascript; charset=utf-8", "no-cache"},
                                                   {"/station_icons.json", "application/json", "no-cache"},
                                                   {"/sounds/beep.wav", "audio/wav", "no-cache"}}) {
    HttpResult r = Get(engine_->Url(c.path));
    EXPECT_EQ(200, r.status) << c.path;
    EXPECT_EQ(c.type, r.Header("Content-Type")) << c.path;
    EXPECT_EQ(c.cache, r.Header("Cache-Control")) << c.path;
    EXPECT_FALSE(r.HasHeader("Connection")) << c.path;
    // The URL path loses its leading slash and is joined to ui. For example, "/js/main.js" reads
    // ui/js/main.js.
    std::ifstream file(ui / std::string(c.path).substr(1), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), r.body) << c.path;
  }
  // Every row must fall through to the JSON 404. The rows cover a missing file, an unserved
  // extension, a folder, a bare folder path, parent steps plain and encoded, encoded slash,
  // backslash and NUL, a doubled slash, and methods other than GET on real files.
  for (const auto &[method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/js/missing.js"}, {"GET", "/notes.txt"}, {"GET", "/folder.css"}, {"GET", "/js/"},
           {"GET", "/js/../app.css"}, {"GET", "/%2e%2e/data/zavora_radio.sqlite3"},
           {"GET", "/js%2fmain.js"}, {"GET", "/js%5cmain.js"}, {"GET", "/app.css%00.png"},
           {"GET", "//js/main.js"}, {"POST", "/app.css"}, {"DELETE", "/js/main.js"}}) {
    HttpResult r = Http(method, engine_->Url(path));
    EXPECT_EQ(404, r.status) << method << " " << path;
    EXPECT_EQ(kNotFound, r.body) << method << " " << path;
    ExpectJsonHeaders(r, path);
  }
  // A raw backslash, which no well-behaved client sends.
  std::string raw = RawRequest(engine_->Port(), "GET /js\\main.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // RawRequest returns the reply exactly as sent. find() returning 0 means the status line opens
  // the reply.
  EXPECT_EQ(0u, raw.find("HTTP/1.1 404")) << raw;
  EXPECT_NE(std::string::npos, raw.find(kNotFound)) << raw;
}

TEST_F(Engine, StationIcons) {
  // The id is padded with encoded spaces. A 200 answer shows that the engine trims the path
  // segment before looking the id up.
  HttpResult icon = Get(engine_->Url("/api/station-icon/%20st_ke_001_hope_fm_kenya%20"));
  EXPECT_EQ(200, icon.status);
  EXPECT_EQ("image/svg+xml", icon.Header("Content-Type"));
  EXPECT_EQ("public, max-age=604800", icon.Header("Cache-Control"));
  EXPECT_EQ(0u, icon.body.find("<svg"));
  // Unknown, empty, NUL and encoded-parent ids get a 404 with an empty body that closes the
  // connection, not the JSON 404 used elsewhere.
  for (const char *path : {"/api/station-icon/unknown", "/api/station-icon/", "/api/station-icon/%00",
                           "/api/station-icon/..%2f..%2fdata%2fzavora_radio.sqlite3"}) {
    HttpResult r = Get(engine_->Url(path));
    EXPECT_EQ(404, r.status) << path;
    EXPECT_EQ("", r.body) << path;
    EXPECT_EQ("close", r.Header("Connection")) << path;
  }
}

TEST_F(Engine, UnknownRoutesAnswerTheJson404) {
  // Routes match only on the exact method and path. Wrong methods on real routes, upper-case
  // paths, the ui folder's own prefix and parent steps all get the JSON 404.
  for (const auto &[method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/state"}, {"POST", "/index.html"}, {"GET", "/API/STATE"},
           {"GET", "/api/nothing"}, {"DELETE", "/api/state"}, {"GET", "/../data/zavora_radio.sqlite3"},
           {"GET", "/ui/index.html"}, {"PUT", "/api/settings"}}) {
    HttpResult r = Http(method, engine_->Url(path));
    EXPECT_EQ(404, r.status) << method << " " << path;
    EXPECT_EQ(kNotFound, r.body) << method << " " << path;
    ExpectJsonHeaders(r, path);
  }
  // HEAD is not treated as GET, so even "/" answers 404.
  EXPECT_EQ(404, Http("HEAD", engine_->Url("/")).status);
  // Methods are compared after raising their case.
  HttpResult lower = Http("get", engine_->Url("/api/state"));
  EXPECT_EQ(200, lower.status);
}

TEST_F(Engine, StateDocumentAndSearch) {
  HttpResult state = Get(engine_->Url("/api/state"));
  EXPECT_EQ(200, state.status);
  ExpectJsonHeaders(state, "state");
  // The prefix fixes the key order: alarms, customStations and favorites come first. Both lists
  // are empty in a fresh engine.
  EXPECT_EQ(0u, state.body.find("{\"alarms\":[],\"customStations\":[],\"favorites\":"));
  json::object doc = ParseObjectOrEmpty(state.body);
  // A fresh state document has exactly eight top-level sections.
  EXPECT_EQ(8u, doc.size());

  struct Case {
    std::string query;
    int total;
    size_t count;
  };
  // total counts every match and count is the number returned after limit. With the six built-in
  // stations, "q=kenya&limit=2" gives total 6 and count 2. Parameter names ignore case. A limit of
  // "abc", 0 or 99999999999 still returns all six. A bare "q" behaves like no query.
  for (const Case &c : std::vector<Case>{{"", 6, 6},
                                         {"q=kenya&limit=2", 6, 2},
                                         {"q=%22kiss+100%22", 1, 1},
                                         {"Q=HOPE&FIELD=name", 1, 1},
                                         {"q=swahili&field=language&cc=ke", 2, 2},
                                         {"cc=GL", 0, 0},
                                         {"limit=abc", 6, 6},
                                         {"limit=0", 6, 6},
                                         {"limit=99999999999", 6, 6},
                                         {"q", 6, 6},
                                         {"q=%00", 6, 6},  // NUL is a blank: trimmed away
                                         {"q=%FF%FE", 0, 0}}) {
    HttpResult r = Get(engine_->Url("/api/stations/search?" + c.query));
    EXPECT_EQ(200, r.status) << c.query;
    auto parsed = ParseJson(r.body);
    ASSERT_TRUE(parsed && parsed->is_object()) << c.query << ": " << r.body;
    const json::object &o = parsed->get_object();
    // Every search answer starts with ok and then query, in that order.
    EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"query\":")) << c.query;
    EXPECT_EQ(c.total, o.at("total").as_int64()) << c.query;
    EXPECT_EQ(c.count, o.at("stations").as_array().size()) << c.query;
  }
}

TEST_F(Engine, StatePutForms) {
  auto put = [&](const std::string &body) {
    HttpResult r = Post(engine_->Url("/api/state/put"), body);
    EXPECT_EQ(200, r.status) << body;
    ExpectJsonHeaders(r, body);
    EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"state\":{")) << body;
    return ParseObjectOrEmpty(ParseObjectOrEmpty(r.body).at("state").as_object().empty() ? "{}" : r.body);
  };
  // The section name is trimmed, so "  favorites " writes favorites.
  put(R"({"section":"  favorites ","data":["a","b"]})");
  EXPECT_EQ("[\"a\",\"b\"]", ToJson(State(*engine_).at("favorites")));

  put(R"({"section":"recent"})");  // no data: nothing written
  put(R"({"section":"","data":[1]})");  // empty name: nothing, and not a patch
  // A section name that is not a string is ignored too.
  put(R"({"section":5,"data":[1]})");
  // None of the refused forms wrote anything. recent keeps its empty default, and the request's
  // own keys never become sections.
  json::object state = State(*engine_);
  EXPECT_EQ("[]", ToJson(state.at("recent")));
  EXPECT_FALSE(state.contains("data"));
  EXPECT_FALSE(state.contains("section"));

  put(R"({"patch":[1,2]})");  // not an object: the whole body is the patch
  EXPECT_EQ("[1,2]", ToJson(State(*engine_).at("patch")));

  // A patch object writes each of its keys as a section. customStations is replaced by the one
  // given station, and a key holding null is stored as null rather than dropped.
  put(R"({"patch":{"customStations":[{"id":"c","name":"Mine","url":"http://m"}],"x y":null}})");
  state = State(*engine_);
  EXPECT_EQ(1u, state.at("customStations").as_array().size());
  EXPECT_TRUE(state.at("x y").is_null());

  put(R"({"settings":{"theme":"dark"},"recent":[{"id":"r"}]})");  // whole sections, no merge
  state = State(*engine_);
  EXPECT_EQ("{\"theme\":\"dark\"}", ToJson(state.at("settings")));
  EXPECT_EQ("[{\"id\":\"r\"}]", ToJson(state.at("recent")));

  // Section names and values are stored exactly as given, quotes and backslash included. The
  // stations section is still present afterwards.
  put(R"({"section":"'; DROP TABLE app_sections; --","data":"\"quoted\" \\ text"})");
  state = State(*engine_);
  EXPECT_EQ("\"quoted\" \\ text", state.at("'; DROP TABLE app_sections; --").as_string());
  EXPECT_TRUE(state.contains("stations"));

  // The put lambda still expects 200 and an ok:true answer for each of these bodies. The state
  // document must stay byte-identical before and after, including for a number that does not fit a
  // double.
  for (const std::string &bad : {std::string("not json"), std::string(""), std::string("[1,2]"),
                                 std::string("\"text\""), std::string("{\"a\":1e400}"), std::string("\xFF\xFE")}) {
    std::string before = Get(engine_->Url("/api/state")).body;
    put(bad);
    EXPECT_EQ(before, Get(engine_->Url("/api/state")).body) << bad;
  }
}

TEST_F(Engine, SettingsAndPresets) {
  // Posting settings merges the given keys into the defaults. The defaults include defaultCountry
  // "KE".
  HttpResult r = Post(engine_->Url("/api/settings"), R"({"theme":"light","eqBands":[1,2,3]})");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"success\":true,\"state\":{"));
  json::object settings = State(*engine_).at("settings").as_object();
  EXPECT_EQ("light", settings.at("theme").as_string());
  EXPECT_EQ("KE", settings.at("defaultCountry").as_string());
  // A distance of 0 means defaultCountry is the first key of the settings object.
  EXPECT_EQ(0, std::distance(settings.begin(), settings.find("defaultCountry")));

  // The preset name is trimmed and lower-cased, so " Global_World " becomes "global_world". The
  // preset sets country, eqPreset and bassBoost, while theme keeps the "light" posted before.
  r = Post(engine_->Url("/api/preset"), R"({"preset":" Global_World "})");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"success\":true,\"state\":{"));
  settings = State(*engine_).at("settings").as_object();
  EXPECT_EQ("global_world", settings.at("preset").as_string());
  EXPECT_EQ("GL", settings.at("defaultCountry").as_string());
  EXPECT_EQ("warm", settings.at("eqPreset").as_string());
  EXPECT_EQ(1, settings.at("bassBoost").as_int64());
  EXPECT_EQ("light", settings.at("theme").as_string());

  // A preset that is not a string selects kenya_fm. After that, a body that is not JSON must leave
  // defaultCountry at KE.
  Post(engine_->Url("/api/preset"), R"({"preset":7})");
  EXPECT_EQ("kenya_fm", State(*engine_).at("settings").as_object().at("preset").as_string());
  Post(engine_->Url("/api/preset"), "garbage");
  EXPECT_EQ("KE", State(*engine_).at("settings").as_object().at("defaultCountry").as_string());
  // /api/settings answers 200 even when the body is not JSON.
  EXPECT_EQ(200, Post(engine_->Url("/api/settings"), "garbage").status);
}

// Eight threads each make 15 writes, which gives 120 distinct sections with each written once. The
// searches run in between those writes.
TEST_F(Engine, ConcurrentClientsSeeEveryWrite) {
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        std::string name = "s" + std::to_string(t) + "_" + std::to_string(i);
        // data is the number i. For t=3 and i=7 the reply must therefore contain "s3_7":7.
        HttpResult w = Post(engine_->Url("/api/state/put"), "{\"section\":\"" + name + "\",\"data\":" + std::to_string(i) + "}");
        // The answer holds the request's own write.
        if (w.status != 200 || w.body.find("\"" + name + "\":" + std::to_string(i)) == std::string::npos) ++failures;
        HttpResult s = Get(engine_->Url("/api/stations/search?q=fm"));
        if (s.status != 200 || !ParseJson(s.body)) ++failures;
      }
    });
  }
  // failures is atomic because all threads add to it at the same time.
  for (auto &c : clients) c.join();
  EXPECT_EQ(0, failures.load());
  // After every thread has joined, all 120 section names must be in the state.
  json::object state = State(*engine_);
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(state.contains("s" + std::to_string(t) + "_" + std::to_string(i)));
}

TEST_F(Engine, AcknowledgedWriteSurvivesKill9) {
  HttpResult w = Post(engine_->Url("/api/state/put"), R"({"section":"favorites","data":["kept"]})");
  ASSERT_EQ(200, w.status);
  // The process is killed with no chance to flush, then restarted on the same data folder. The
  // write that was answered 200 must therefore already be on disk.
  engine_->Kill();
  ASSERT_TRUE(engine_->Start()) << engine_->Output();
  EXPECT_EQ("[\"kept\"]", ToJson(State(*engine_).at("favorites")));
}

TEST_F(Engine, SigtermStopsInOrderAndCheckpoints) {
  Post(engine_->Url("/api/state/put"), R"({"section":"recent","data":[1]})");
  // A stop that returns 0 must leave the database's write-ahead log absent or empty, which means
  // its pages were moved into the main file.
  EXPECT_EQ(0, engine_->Stop());
  std::filesystem::path wal = engine_->DataDir() / "zavora_radio.sqlite3-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  ASSERT_TRUE(engine_->Start());
  EXPECT_EQ("[1]", ToJson(State(*engine_).at("recent")));
}

// A port is held open with a listening socket, then the engine is started configured for that
// port. It must serve on a higher port at most 15 above it.
TEST(EnginePorts, MovesToTheNextPortWhenTheConfiguredOneIsTaken) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  int port = 0;
  // Up to 50 tries keep the first free port below 65000 that this socket can bind. Staying below
  // 65000 keeps port + 15 a valid port number.
  for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
    int p = FreePort();
    addr.sin_port = htons(std::uint16_t(p));
    if (p < 65000 && ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) port = p;
  }
  ASSERT_NE(0, port);
  // The socket listens for the rest of the test, so the configured port stays taken while the
  // engine starts.
  ASSERT_EQ(0, ::listen(listener, 4));
  EngineProcess::Options options;
  options.port = port;
  EngineProcess engine(options);
  // Unlike the Engine fixture, copy_ui is not set here. The seed file is still removed so that the
  // built-in stations are used.
  std::filesystem::remove(engine.AppDir() / "ui" / "stations_seed.json");
  ASSERT_TRUE(engine.Start()) << engine.Output();
  EXPECT_GT(engine.Port(), port);
  EXPECT_LE(engine.Port(), port + 15);
  EXPECT_EQ(200, Get(engine.Url("/api/state")).status);
  ::close(listener);
}

TEST(EngineCatalogue, ShipsTheWorldCatalogue) {
  // Default options with the seed file kept load the full catalogue. The test expects more than 50
  // Kenyan matches and more than 20000 stations in all.
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.Output();
  HttpResult r = Get(engine.Url("/api/stations/search?q=kenya&cc=KE&limit=100"));
  ASSERT_EQ(200, r.status);
  auto parsed = ParseJson(r.body);
  ASSERT_TRUE(parsed);
  EXPECT_GT(parsed->get_object().at("total").as_int64(), 50);
  HttpResult all = Get(engine.Url("/api/stations/search"));
  EXPECT_GT(ParseJson(all.body)->get_object().at("total").as_int64(), 20000);
}
