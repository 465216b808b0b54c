// Station search: time per search in process and over HTTP, on the shipped
// catalogue and on a synthetic one of 100,000 stations.
#include "BenchUtil.hpp"
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "store/TRadioDB.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"

#include <cstdio>

using namespace zavora;

namespace {

// Each search is given twice, as the in-process arguments (q, field, cc) and as the same search in
// an HTTP query string, and the two forms must stay in step.
struct Query {
  const char *label, *q, *field, *cc;
  const char *http;  // query string
};

// An empty query with no field or country searches the whole catalogue.
const Query kQueries[] = {
    {"empty", "", "", "", ""},
    {"fm", "fm", "", "", "q=fm"},
    {"kenya", "kenya", "", "", "q=kenya"},
    {"\"radio maria\" (quoted two words)", "\"radio maria\"", "", "", "q=%22radio+maria%22"},
    {"fm, field name, cc KE", "fm", "name", "KE", "q=fm&field=name&cc=KE"},
};

// Cycles through the source stations; copy k = i / source.size() gets "_k" on its id, so ids stay
// distinct across passes, and every pass after the first also adds " k" to the name. With 21,863
// stations, i = 30000 copies source[8137] as id "…_1" and name "… 1".
std::string Synthetic(const std::string &world, size_t count) {
  auto parsed = ParseJson(world);
  const json::array &source = parsed->get_array();
  json::array out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    json::object station = source[i % source.size()].get_object();
    std::string suffix = "_" + std::to_string(i / source.size());
    station["id"] = std::string(station["id"].get_string()) + suffix;
    if (i >= source.size()) station["name"] = std::string(station["name"].get_string()) + " " + std::to_string(i / source.size());
    out.push_back(std::move(station));
  }
  return ToJson(out);
}

void RunInProcess(TRadioDB &db, const std::string &title) {
  std::printf("%s\n", title.c_str());
  for (const Query &query : kQueries) {
    db.SearchStations(query.q, query.field, query.cc, 36);  // builds the index once
    bench::PrintTiming(query.label, bench::Measure(101, [&] { db.SearchStations(query.q, query.field, query.cc, 36); }));
  }
  // Each round writes a section and then searches, so the time includes the write as well as the
  // rebuild of the index.
  std::printf("  %-44s %8.1f ms (parse and index after a write)\n", "first search after a write",
              bench::Measure(5, [&] {
                db.PutSection("customStations", "[]");
                db.SearchStations("fm", "", "", 36);
              }).median_ms);
}

}  // namespace

int main() {
  const std::filesystem::path seed = std::filesystem::path(ZAVORA_SOURCE_DIR) / "ui" / "stations_seed.json";
  auto world = ReadWholeFile(seed);
  if (!world) {
    std::fprintf(stderr, "cannot read %s\n", seed.c_str());
    return 1;
  }
  test::TempDir dir;
  std::filesystem::create_directories(dir.Path() / "ui");
  std::filesystem::copy_file(seed, dir.Path() / "ui" / "stations_seed.json");
  {
    TRadioDB db(dir.Path() / "data" / "zavora_radio.sqlite3", dir.Path());
    // A search with limit 1 is enough to read the catalogue's "total".
    auto total = ParseJson(db.SearchStations("", "", "", 1))->get_object().at("total").as_int64();
    RunInProcess(db, "In process, shipped catalogue (" + std::to_string(total) + " stations):");
    // Replaces the stations section with the 100,000 synthetic stations before the second run.
    db.PutSection("stations", Synthetic(*world, 100000));
    RunInProcess(db, "In process, synthetic catalogue (100,000 stations):");
  }

  test::EngineProcess engine;
  if (!engine.Start()) {
    std::fprintf(stderr, "engine did not start\n");
    return 1;
  }
  std::printf("Over HTTP (one client, shipped catalogue; includes the connection):\n");
  for (const Query &query : kQueries) {
    std::string url = engine.Url("/api/stations/search?" + std::string(query.http));
    // An untimed first request, so that the 101 measured ones do not include the first answer's
    // extra work.
    test::Get(url);
    bench::PrintTiming(query.label, bench::Measure(101, [&] { test::Get(url); }));
  }
  return 0;
}
