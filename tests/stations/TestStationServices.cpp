/*
 * Exercises the HTTP handlers of StationServices through a fixture that owns a temporary TRadioDB.
 * The fixture hands StationServices a runner that executes each piece of store work under the
 * fixture's mutex, which the tests treat as the API lock. Handlers are called directly with a
 * built HttpRequest, and results are read back from the response body as JSON and from the store's
 * sections. The tests cover importing own stations, exporting lists, checking favourites and
 * presets against the test station server, resolving a station's stream, and refreshing the
 * catalogue from a source named in settings.
 */
#include "stations/StationServices.hpp"

#include "common/Json.hpp"
#include "common/Text.hpp"
#include "stations/StationListWriter.hpp"
#include "stations/StationServers.hpp"
#include "store/TRadioDB.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

namespace zavora {
namespace {

class StationServicesTest : public ::testing::Test {
 protected:
  StationServicesTest() {
    // The store file goes under data/ in the temporary folder, and the folder itself is passed as
    // the second argument.
    db_ = std::make_unique<TRadioDB>(dir_.Path() / "data" / "db.sqlite3", dir_.Path());
    StationServices::Options options;
    // Short limits: 700 ms per station check, a 64 KiB catalogue cap that /big.json exceeds, and 3
    // s for a catalogue fetch.
    options.check.time_limit_ms = 700;
    options.catalogue_max_bytes = 64 * 1024;
    options.catalogue_time_limit_ms = 3000;
    // Every store access StationServices makes goes through this runner, so a test that holds
    // lock_ blocks it just as another request would.
    services_ = std::make_unique<StationServices>(
        [this](const std::function<void(TRadioDB &)> &work) {
          std::lock_guard<std::mutex> guard(lock_);
          work(*db_);
        },
        options);
  }
  // Ends StationServices before the store and the mutex it reaches through the runner are
  // destroyed.
  ~StationServicesTest() override { services_.reset(); }

  // Calls one handler through a member-function pointer, with only the body and query filled in.
  HttpResponse Call(void (StationServices::*route)(const HttpRequest &, HttpResponse &), std::string body,
                    std::string query = {}) {
    HttpRequest request;
    request.body = std::move(body);
    request.query = std::move(query);
    HttpResponse response;
    ((*services_).*route)(request, response);
    return response;
  }
  static json::object Json(const HttpResponse &r) { return ParseObjectOrEmpty(r.body); }
  std::string Section(const char *name) {
    std::lock_guard<std::mutex> guard(lock_);
    // Reads under the same mutex as the runner, with "[]" as the default for a section that was
    // never written.
    return db_->GetSection(name, "[]");
  }
  void Put(const char *name, const std::string &text) {
    std::lock_guard<std::mutex> guard(lock_);
    db_->PutSection(name, text);
  }
  // Starts a refresh and waits for its end; the last status.
  json::object Refresh(const std::string &source) {
    // The refresh takes its source from the settings section, so settings are written first,
    // alongside an unrelated setting.
    Put("settings", "{\"theme\":\"dark\",\"catalogueSource\":" + JsonQuote(source) + "}");
    HttpResponse started = Call(&StationServices::StartRefresh, "");
    EXPECT_EQ(202, started.status) << started.body;
    // Polls every 20 ms for up to 500 rounds, about 10 s, until the state is done or failed.
    for (int i = 0; i < 500; ++i) {
      json::object status = Json(Call(&StationServices::RefreshStatus, ""));
      std::string state = JsonString(status, "state");
      if (state == "done" || state == "failed") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the refresh did not end";
    return {};
  }

  test::TempDir dir_;
  std::mutex lock_;
  std::unique_ptr<TRadioDB> db_;
  std::unique_ptr<StationServices> services_;
};

TEST_F(StationServicesTest, ImportAddsOwnStationsOnceByAddress) {
  // The stored address differs from the imported one only in the case of its scheme, and it still
  // counts as a duplicate.
  Put("customStations", "[{\"id\":\"custom_a\",\"name\":\"Mine\",\"url\":\"HTTP://a.example/live\"}]");
  HttpResponse r = Call(&StationServices::Import,
                        ToJson(json::object{{"content", "#EXTM3U\n#EXTINF:-1,One\nhttp://a.example/live\n"
                                                        "#EXTINF:-1,Two\nhttps://b.example/two\n#EXTINF:-1,Two again\nhttps://b.example/two\n"}}));
  // Of the three entries, One matches the stored address and Two again repeats the address of Two,
  // so one station is added and two are duplicates.
  ASSERT_EQ(200, r.status) << r.body;
  json::object answer = Json(r);
  EXPECT_EQ("m3u", JsonString(answer, "format"));
  EXPECT_EQ(1, JsonInt(answer, "added"));
  EXPECT_EQ(2, JsonInt(answer, "duplicates"));
  // The stored station keeps first place and the new one is appended, with an id that starts with
  // custom_, the lowercased name and an underscore.
  json::array custom = ParseJson(Section("customStations"))->get_array();
  ASSERT_EQ(2u, custom.size());
  EXPECT_EQ("custom_a", JsonString(custom[0].get_object(), "id"));
  EXPECT_EQ("Two", JsonString(custom[1].get_object(), "name"));
  EXPECT_EQ(0u, JsonString(custom[1].get_object(), "id").find("custom_two_"));

  // A plain list as the raw body; a nameless station is named after its host.
  r = Call(&StationServices::Import, "https://c.example:8000/x\n");
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ("plain", JsonString(Json(r), "format"));
  EXPECT_EQ("c.example", JsonString(JsonArray(Json(r), "stations")->at(0).get_object(), "name"));
}

TEST_F(StationServicesTest, BadListsChangeNothing) {
  const std::string before = "[{\"id\":\"custom_a\",\"name\":\"Mine\",\"url\":\"http://a.example/\"}]";
  Put("customStations", before);
  struct Case {
    std::string body;
    int status;
    const char *says;
  };
  // A bad line is blamed by its number in both plain and PLS lists. Empty content, a JSON body
  // with no content member, and 5 MiB of content (413) are refused too.
  for (const Case &c : std::initializer_list<Case>{
           {ToJson(json::object{{"content", "http://ok.example/\nhttp://ok2.example/\nnot an address\n"}}), 400, "Line 3: "},
           {ToJson(json::object{{"content", "[playlist]\nFile1=http://x/\nbroken\n"}}), 400, "Line 3: "},
           {ToJson(json::object{{"content", ""}}), 400, "no stations"},
           {"{\"name\":\"x.m3u\"}", 400, "content"},
           {ToJson(json::object{{"content", std::string(5u << 20, '#')}}), 413, "larger"},
       }) {
    HttpResponse r = Call(&StationServices::Import, c.body);
    EXPECT_EQ(c.status, r.status) << r.body;
    // ok must be present and false; the default of true makes a missing member fail.
    EXPECT_FALSE(JsonBool(Json(r), "ok", true));
    EXPECT_NE(std::string::npos, JsonString(Json(r), "error").find(c.says)) << r.body;
    // customStations must be exactly what it was after every refused import.
    EXPECT_EQ(before, Section("customStations"));
  }
  // Own stations that cannot be read are never written over.
  Put("customStations", "not json");
  HttpResponse r = Call(&StationServices::Import, "http://new.example/\n");
  EXPECT_EQ(409, r.status);
  EXPECT_EQ("not json", Section("customStations"));
}

// A plain list of `count` different addresses, from number `first` on.
std::string PlainList(std::size_t count, std::size_t first = 0) {
  std::string list;
  for (std::size_t i = first; i < first + count; ++i) list += "http://s" + std::to_string(i) + ".example/live\n";
  return list;
}

TEST_F(StationServicesTest, ListsAreReadAndRefusedWithoutTheApiLock) {
  // Another request holds the API lock: a list that is refused for what it
  // is, too many stations or a bad line, is answered all the same.
  std::unique_lock<std::mutex> held(lock_);
  struct Case {
    std::string list;
    int status;
    const char *says;
  };
  // 10001 stations exceed the cap on their own, and the other list has a bad fourth entry; both
  // answers must come without any store access.
  for (const Case &c : std::initializer_list<Case>{
           {PlainList(10001), 413, "Own stations are limited to 10000; this list holds 10001."},
           {PlainList(3) + "not an address\n", 400, "Line 4: "},
       }) {
    // The import runs on its own thread while this one holds lock_, so an import that waited for
    // the store would never answer.
    auto answer = std::async(std::launch::async, [&] { return Call(&StationServices::Import, c.list); });
    const bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The future from std::async blocks in its destructor until the task ends, so the lock must be
    // released before the failing assertion leaves the test.
    if (!answered) held.unlock();  // lets the import end before the test does
    ASSERT_TRUE(answered) << "waited for the lock: " << c.says;
    HttpResponse r = answer.get();
    EXPECT_EQ(c.status, r.status) << r.body;
    EXPECT_NE(std::string::npos, JsonString(Json(r), "error").find(c.says)) << r.body;
  }
  held.unlock();
  // Nothing was stored, so the section was never written and reads as the default.
  EXPECT_EQ("[]", Section("customStations"));
}

TEST_F(StationServicesTest, AWriteBetweenTheImportsReadAndWriteIsKept) {
  // The import merges without the lock; another request changes the own
  // stations meanwhile (after the import's first turn with the store).
  int turns = 0;
  // A separate StationServices with default options, whose runner writes a different
  // customStations right after the first piece of store work has run.
  StationServices services(
      [&](const std::function<void(TRadioDB &)> &work) {
        std::lock_guard<std::mutex> guard(lock_);
        work(*db_);
        if (++turns == 1) db_->PutSection("customStations", R"([{"id":"custom_m","name":"Meanwhile","url":"http://m.example/"}])");
      },
      StationServices::Options{});
  HttpRequest request;
  request.body = "http://m.example/\nhttp://new.example/\n";
  HttpResponse r;
  services.Import(request, r);
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ(1, JsonInt(Json(r), "added"));
  EXPECT_EQ(1, JsonInt(Json(r), "duplicates"));
  json::array custom = ParseJson(Section("customStations"))->get_array();
  ASSERT_EQ(2u, custom.size());
  EXPECT_EQ("custom_m", JsonString(custom[0].get_object(), "id"));
  EXPECT_EQ("http://new.example/", JsonString(custom[1].get_object(), "url"));
}

TEST_F(StationServicesTest, OwnStationsStopAtTheCapCountingThoseKept) {
  // 9999 addresses, s0 to s9998, one below the 10000 cap.
  HttpResponse r = Call(&StationServices::Import, PlainList(9999));
  ASSERT_EQ(200, r.status) << r.body.substr(0, 200);
  // Duplicates do not count; two new ones would pass the cap.
  r = Call(&StationServices::Import, PlainList(3, 9998));
  // s9998 is a duplicate while s9999 and s10000 are new, and 9999 + 2 = 10001 passes the cap.
  // Nothing is added, and the answer is 409 rather than the 413 given to a list that is too long
  // on its own.
  EXPECT_EQ(409, r.status);
  EXPECT_EQ("Own stations are limited to 10000; you have 9999 and this list would add 2.",
            JsonString(Json(r), "error"));
  EXPECT_EQ(9999u, ParseJson(Section("customStations"))->get_array().size());
  // s9997 and s9998 are duplicates and s9999 is new, which makes exactly 10000.
  r = Call(&StationServices::Import, PlainList(3, 9997));
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ(1, JsonInt(Json(r), "added"));
  EXPECT_EQ(2, JsonInt(Json(r), "duplicates"));
  EXPECT_EQ(10000u, ParseJson(Section("customStations"))->get_array().size());
}

TEST_F(StationServicesTest, ExportsAListByItsIdsInEachFormat) {
  Put("stations", "[{\"id\":\"st_ke_001_a\",\"name\":\"Alpha FM\",\"url\":\"http://a.example/\"},"
                  "{\"id\":\"st_ke_002_b\",\"name\":\"Beta\",\"url\":\"http://b.example/\"}]");
  Put("customStations", "[{\"id\":\"custom_c\",\"name\":\"Gamma\",\"url\":\"http://c.example/\"}]");
  // The favourites mix an own station, a catalogue id written in upper case, and an id that no
  // list holds.
  Put("favorites", "[\"custom_c\",\"ST_KE_001_A\",\"st_gone\"]");
  Put("presets", "[null,\"st_ke_002_b\",null]");
  HttpResponse r = Call(&StationServices::Export, "", "list=favorites&format=m3u");
  ASSERT_EQ(200, r.status) << r.body;
  // Output follows the favourites' order, matches ST_KE_001_A to st_ke_001_a and leaves out
  // st_gone; each entry gets a -1 duration.
  EXPECT_EQ("#EXTM3U\n#EXTINF:-1,Gamma\nhttp://c.example/\n#EXTINF:-1,Alpha FM\nhttp://a.example/\n", r.body);
  EXPECT_NE(std::string::npos, r.Header("Content-Disposition").find("zavora-favorites.m3u"));
  for (const char *format : {"pls", "xspf", "opml"}) {
    // The presets hold nulls around one id, and every format must read back to that one station.
    r = Call(&StationServices::Export, "", std::string("list=presets&format=") + format);
    ASSERT_EQ(200, r.status) << format;
    ParsedList back = ParseStationList(r.body);
    ASSERT_EQ(1u, back.stations.size()) << r.body;
    EXPECT_EQ("Beta", back.stations[0].name);
  }
  r = Call(&StationServices::Export, "", "list=custom&format=pls");
  EXPECT_EQ(1u, ParseStationList(r.body).stations.size());
  // recent is not an exportable list and asx is not a format, so both requests get 400.
  EXPECT_EQ(400, Call(&StationServices::Export, "", "list=recent&format=m3u").status);
  EXPECT_EQ(400, Call(&StationServices::Export, "", "list=custom&format=asx").status);
}

TEST_F(StationServicesTest, CheckReportsEachFavouriteAndLiveNamesakes) {
  test::TestHttpServer server;
  test::AddStationRoutes(server);
  // Three stations share the name Alpha FM, up to case and a trailing space, at a dead address, a
  // live one and a web page.
  Put("stations", "[{\"id\":\"st_a\",\"name\":\"Alpha FM\",\"url\":\"" + server.Url("/gone") + "\"},"
                  "{\"id\":\"st_a2\",\"name\":\"alpha fm \",\"url\":\"" + server.Url("/live") + "\"},"
                  "{\"id\":\"st_a3\",\"name\":\"Alpha FM\",\"url\":\"" + server.Url("/page") + "\"},"
                  "{\"id\":\"st_b\",\"name\":\"Beta\",\"url\":\"" + server.Url("/moved") + "\"}]");
  Put("customStations", "[{\"id\":\"custom_c\",\"name\":\"Gamma\",\"url\":\"" + server.Url("/list.pls") + "\"}]");
  Put("favorites", "[\"st_a\",\"custom_c\"]");
  // The presets repeat st_a, hold a null and name an id that no list holds.
  Put("presets", "[\"st_b\",null,\"st_a\",\"st_missing\"]");
  HttpResponse r = Call(&StationServices::Check, "");
  ASSERT_EQ(200, r.status) << r.body;
  json::object answer = Json(r);
  // Favourites come first, then presets not already listed: st_a, custom_c, st_b, st_missing. The
  // null and the repeat are dropped, so four are checked; st_a and st_missing are dead, and the
  // redirected station is not counted as dead.
  EXPECT_EQ(4, JsonInt(answer, "checked"));
  EXPECT_EQ(2, JsonInt(answer, "dead"));
  const json::array &results = *JsonArray(answer, "results");
  ASSERT_EQ(4u, results.size());
  const json::object &a = results[0].get_object();
  EXPECT_EQ("dead", JsonString(a, "state"));
  // Only the live namesake st_a2 is offered; st_a3 has the same name, but its address serves a web
  // page.
  ASSERT_EQ(1u, JsonArray(a, "alternatives")->size()) << r.body;
  EXPECT_EQ("st_a2", JsonString(JsonArray(a, "alternatives")->at(0).get_object(), "id"));
  EXPECT_EQ("live", JsonString(results[1].get_object(), "state"));
  // custom_c points at a PLS whose second entry is live, and streamUrl names that entry.
  EXPECT_EQ(server.Url("/live"), JsonString(results[1].get_object(), "streamUrl"));
  EXPECT_EQ("redirected", JsonString(results[2].get_object(), "state"));
  EXPECT_EQ(server.Url("/live"), JsonString(results[2].get_object(), "newUrl"));
  EXPECT_EQ("st_missing", JsonString(results[3].get_object(), "id"));
  // An id that no list holds is still reported, as dead.
  EXPECT_EQ("dead", JsonString(results[3].get_object(), "state"));

  // Addresses of the page's choosing; bad members are refused.
  r = Call(&StationServices::Check, ToJson(json::object{{"urls", json::array{server.Url("/short")}}}));
  // "urls" lets the page supply its own addresses; an "ids" member holding a number is refused
  // with 400.
  EXPECT_EQ("live", JsonString(JsonArray(Json(r), "results")->at(0).get_object(), "state")) << r.body;
  EXPECT_EQ(400, Call(&StationServices::Check, "{\"ids\":[1]}").status);
}

TEST_F(StationServicesTest, CheckSaysOfflineOnlyWhenNoNameResolves) {
  Put("stations", "[{\"id\":\"st_a\",\"name\":\"Alpha FM\",\"url\":\"http://alpha.invalid/live\"},"
                  "{\"id\":\"st_a2\",\"name\":\"Alpha FM\",\"url\":\"http://alpha-two.invalid/live\"},"
                  "{\"id\":\"st_b\",\"name\":\"Beta\",\"url\":\"http://beta.invalid/\"}]");
  Put("favorites", "[\"st_a\",\"st_b\"]");
  Put("presets", "[]");
  {
    // ZAVORA_ONLINE_CHECK_HOSTS names the hosts that are probed, and none of these resolve, so the
    // answer is marked offline.
    test::ScopedEnv probe("ZAVORA_ONLINE_CHECK_HOSTS", "nothing-resolves.invalid");
    json::object answer = Json(Call(&StationServices::Check, ""));
    EXPECT_EQ(2, JsonInt(answer, "dead"));
    EXPECT_TRUE(JsonBool(answer, "offline", false));
    for (const json::value &v : *JsonArray(answer, "results")) {
      EXPECT_EQ("The station's server name could not be found.", JsonString(v.get_object(), "reason"));
      // Alternatives stay empty; st_a2 has the same name as st_a, but its host does not resolve
      // either.
      EXPECT_TRUE(JsonArray(v.get_object(), "alternatives")->empty());
    }
  }
  {
    // Other names resolve: these stations are gone, the computer is online.
    test::ScopedEnv probe("ZAVORA_ONLINE_CHECK_HOSTS", "localhost");
    json::object answer = Json(Call(&StationServices::Check, ""));
    EXPECT_EQ(2, JsonInt(answer, "dead"));
    // When localhost resolves, the offline member is left out entirely rather than set to false.
    EXPECT_EQ(nullptr, JsonMember(answer, "offline"));
  }
}

TEST_F(StationServicesTest, StreamOfAStationReadsItsPlaylist) {
  test::TestHttpServer server;
  test::AddStationRoutes(server);
  struct Case {
    const char *path;
    int status;
    std::string url;  // the answer's "url", or a piece of its "error"
  };
  // The first entry of the PLS is the 404 route, so the stream is its second entry; an HLS
  // playlist is returned as its own address.
  for (const Case &c : {Case{"/list.pls", 200, server.Url("/live")},  // the first entry answers not, the second does
                        Case{"/live", 200, server.Url("/live")},
                        Case{"/hls.m3u8", 200, server.Url("/hls.m3u8")},
                        Case{"/dead.m3u", 502, "None of the playlist's streams answers"},
                        Case{"/page", 502, "web page"}}) {
    HttpResponse r = Call(&StationServices::StreamOf, "", "url=" + server.Url(c.path));
    EXPECT_EQ(c.status, r.status) << c.path << ": " << r.body;
    json::object answer = Json(r);
    if (c.status == 200) EXPECT_EQ(c.url, JsonString(answer, "url")) << c.path;
    else EXPECT_NE(std::string::npos, JsonString(answer, "error").find(c.url)) << c.path << ": " << r.body;
  }
  EXPECT_EQ(400, Call(&StationServices::StreamOf, "", "url=ftp%3A%2F%2Fx%2Flist.pls").status);
  EXPECT_EQ(400, Call(&StationServices::StreamOf, "", "").status);
}

TEST_F(StationServicesTest, RefreshReplacesTheCatalogueAndKeepsWhatIsListed) {
  test::TestHttpServer source;
  source.Route("/seed.json", [](const test::TestHttpServer::Request &) {
    // Seed-format entries: one good entry, one without a url, and one whose id differs from the
    // first only in case.
    return test::Answer(200, {{"Content-Type", "application/json"}},
        "[{\"id\":\"st_ke_900_new\",\"name\":\"New FM\",\"country\":\"Kenya\",\"cc\":\"KE\",\"url\":\"http://new.example/\"},"
        "{\"name\":\"No address\"},{\"id\":\"st_ke_900_NEW\",\"name\":\"Twin\",\"url\":\"http://twin.example/\"}]");
  });
  source.Route("/directory.json", [](const test::TestHttpServer::Request &) {
    // A directory-format entry whose fields the refresh maps: url_resolved, countrycode, tags,
    // bitrate and lastcheckok.
    return test::Answer(200, {{"Content-Type", "application/json"}},
        "[{\"stationuuid\":\"9617a958\",\"name\":\"Radio Één\",\"url\":\"http://x/pls\",\"url_resolved\":\"https://one.example/live\","
        "\"countrycode\":\"nl\",\"country\":\"The Netherlands\",\"language\":\"dutch\",\"tags\":\"Pop, News\",\"bitrate\":192,\"lastcheckok\":1}]");
  });
  // Of the current catalogue, only st_ke_001_old is a favourite; st_ke_002_drop appears only in
  // recent.
  Put("stations", "[{\"id\":\"st_ke_001_old\",\"name\":\"Old\",\"url\":\"http://old.example/\"},"
                  "{\"id\":\"st_ke_002_drop\",\"name\":\"Drop\",\"url\":\"http://drop.example/\"}]");
  Put("favorites", "[\"st_ke_001_old\"]");
  Put("customStations", "[{\"id\":\"custom_z\",\"name\":\"Z\",\"url\":\"http://z.example/\"}]");
  Put("recent", "[{\"id\":\"st_ke_002_drop\",\"name\":\"Drop\",\"url\":\"http://drop.example/\"}]");
  // Snapshots taken before the refresh; these three sections must not change.
  const std::string custom = Section("customStations"), recent = Section("recent"), favorites = Section("favorites");

  json::object status = Refresh(source.Url("/seed.json"));
  ASSERT_EQ("done", JsonString(status, "state")) << JsonString(status, "message");
  // stations counts the two stored, kept counts the favourite carried over, and skipped counts the
  // entry without an address and the id twin.
  EXPECT_EQ(2, JsonInt(status, "stations"));
  EXPECT_EQ(1, JsonInt(status, "kept"));
  EXPECT_EQ(2, JsonInt(status, "skipped"));
  json::array stations = ParseJson(Section("stations"))->get_array();
  ASSERT_EQ(2u, stations.size());
  EXPECT_EQ("st_ke_900_new", JsonString(stations[0].get_object(), "id"));
  EXPECT_EQ("st_ke_001_old", JsonString(stations[1].get_object(), "id"));  // a favourite, kept
  // st_ke_002_drop is gone from the catalogue, yet recent still holds its copy.
  EXPECT_EQ(custom, Section("customStations"));
  EXPECT_EQ(recent, Section("recent"));
  EXPECT_EQ(favorites, Section("favorites"));
  // The search index follows the new catalogue.
  std::string found;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Searched under lock_, because the store is shared with the runner.
    found = db_->SearchStations("New FM", "", "", 10);
  }
  EXPECT_NE(std::string::npos, found.find("st_ke_900_new")) << found;

  status = Refresh(source.Url("/directory.json"));
  ASSERT_EQ("done", JsonString(status, "state")) << JsonString(status, "message");
  json::value fresh = *ParseJson(Section("stations"));
  ASSERT_EQ(2u, fresh.get_array().size());  // the favourite is still kept
  const json::object &one = fresh.get_array().at(0).get_object();
  // The id is built from the country code, a three-digit number and the lowercased name with
  // underscores for spaces. url_resolved wins over url, the country code is uppercased, tags are
  // lowercased with spaces dropped, bitrate becomes quality and lastcheckok becomes verified.
  EXPECT_EQ("st_nl_001_radio_één", JsonString(one, "id"));
  EXPECT_EQ("https://one.example/live", JsonString(one, "url"));
  EXPECT_EQ("NL", JsonString(one, "cc"));
  EXPECT_EQ("pop,news", JsonString(one, "tags"));
  EXPECT_EQ(192, JsonInt(one, "quality"));
  EXPECT_TRUE(JsonBool(one, "verified"));
}

TEST_F(StationServicesTest, AFailedRefreshChangesNothing) {
  test::TestHttpServer source;
  source.Route("/big.json", [](const test::TestHttpServer::Request &) {
    test::TestHttpServer::Reply reply;
    // Sets only a stream, 4096 spaces at a time up to 1 MiB, which is sixteen times the 64 KiB
    // cap.
    reply.stream = [](std::uint64_t sent) { return sent < (1u << 20) ? std::string(4096, ' ') : std::string(); };
    return reply;
  });
  source.Route("/bad.json", [](const test::TestHttpServer::Request &) {
    // Truncated JSON whose list is never closed.
    return test::Answer(200, {}, "[{\"name\":\"A\",\"url\":\"http://a/\"},");
  });
  source.Route("/object.json", [](const test::TestHttpServer::Request &) { return test::Answer(200, {}, "{\"stations\":[]}"); });
  source.Route("/empty.json", [](const test::TestHttpServer::Request &) { return test::Answer(200, {}, "[{\"name\":\"no url\"}]"); });
  source.Route("/missing.json", [](const test::TestHttpServer::Request &) { return test::Answer(404, {}, "no"); });
  int closed_port;
  {
    test::TestHttpServer gone;
    // This server is destroyed when the block ends, so its port is taken to be closed for the
    // unreachable case.
    closed_port = gone.Port();
  }
  // The catalogue before any case; every failed refresh must leave it unchanged and report the
  // failed state with a message.
  const std::string before = Section("stations");
  struct Case {
    std::string source;
    const char *says;
  };
  for (const Case &c : std::initializer_list<Case>{
           {source.Url("/big.json"), "larger than"},
           {source.Url("/bad.json"), "JSON list"},
           {source.Url("/object.json"), "JSON list"},
           {source.Url("/empty.json"), "no stations"},
           {source.Url("/missing.json"), "HTTP 404"},
           {"http://127.0.0.1:" + std::to_string(closed_port) + "/x.json", "could not be reached"},
       }) {
    json::object status = Refresh(c.source);
    EXPECT_EQ("failed", JsonString(status, "state")) << c.source;
    EXPECT_NE(std::string::npos, JsonString(status, "message").find(c.says)) << c.source << ": " << JsonString(status, "message");
    EXPECT_EQ(before, Section("stations")) << c.source;
  }
}

TEST_F(StationServicesTest, NothingIsFetchedWithoutASource) {
  // No source, a blank source and a file address all get 400, and the refresh state stays idle
  // because no refresh was started.
  for (const char *settings : {"{}", "{\"catalogueSource\":\"  \"}", "{\"catalogueSource\":\"file:///etc/passwd\"}"}) {
    Put("settings", settings);
    HttpResponse r = Call(&StationServices::StartRefresh, "");
    EXPECT_EQ(400, r.status) << settings;
    EXPECT_EQ("idle", JsonString(Json(Call(&StationServices::RefreshStatus, "")), "state"));
  }
}

}  // namespace
}  // namespace zavora
