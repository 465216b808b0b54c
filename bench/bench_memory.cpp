// The engine's resident memory with the shipped catalogue (21,863 stations):
//   - after a first start (fresh folder) and after 1,000 plain and 1,000 gzip
//     GET /api/state;
//   - before and after a catalogue refresh (the same catalogue from a local
//     server), a playlist import of 1,000 stations and a backup, each
//     followed by one plain and one gzip state read as a page would make;
//   - in process: what each kept form of the state document buys (the time
//     of a read with and without it) and what it holds.
#include "BenchUtil.hpp"
#include "EngineFigures.hpp"
#include "store/TRadioDB.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

using namespace zavora;
using namespace std::chrono_literals;

namespace {

using bench::RssMiB;

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void PageReads(test::EngineProcess &engine) {
  test::Get(engine.Url("/api/state"));
  test::Get(engine.Url("/api/state"), {{"Accept-Encoding", "gzip"}});
}

// Resident memory once the engine is done with what it was doing (the
// index rebuilt and kept after a station write): steady for two seconds.
double SettledRssMiB(pid_t pid) {
  double last = RssMiB(pid);
  int steady = 0;
  for (int i = 0; i < 30 && steady < 2; ++i) {
    std::this_thread::sleep_for(1s);
    const double now = RssMiB(pid);
    steady = std::abs(now - last) < 0.25 ? steady + 1 : 0;
    last = now;
  }
  return last;
}

void PrintChange(const char *label, double before, double after) {
  std::printf("  %-44s %7.1f -> %7.1f MiB  (%+.1f%%)\n", label, before, after, 100.0 * (after - before) / before);
}

void OverHttp() {
  test::EngineProcess engine;
  if (!engine.Start()) {
    std::printf("engine did not start: %s\n", engine.Output().c_str());
    return;
  }
  const pid_t pid = bench::EnginePid(engine);
  // The index built and kept, the start's work done.
  test::Get(engine.Url("/api/stations/search?q=fm"));
  std::this_thread::sleep_for(2s);
  std::printf("Engine resident memory (VmRSS), shipped catalogue:\n");
  std::printf("  %-44s %7.1f MiB\n", "after a first start (fresh folder)", RssMiB(pid));
  for (int i = 0; i < 1000; ++i) test::Get(engine.Url("/api/state"));
  std::printf("  %-44s %7.1f MiB\n", "after 1,000 plain GET /api/state", RssMiB(pid));
  for (int i = 0; i < 1000; ++i) test::Get(engine.Url("/api/state"), {{"Accept-Encoding", "gzip"}});
  std::printf("  %-44s %7.1f MiB\n", "after 1,000 more, gzip", RssMiB(pid));

  // The catalogue refresh: the same stations from a local source.
  std::string state = test::Get(engine.Url("/api/state")).body;
  const auto at = state.find("\"stations\":");
  test::TestHttpServer source;
  const std::string catalogue = state.substr(at + 11, state.rfind(']') + 1 - (at + 11));
  source.Route("/catalogue.json", [&catalogue](const test::TestHttpServer::Request &) {
    test::TestHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = catalogue;
    return reply;
  });
  state.clear();
  state.shrink_to_fit();
  test::Post(engine.Url("/api/settings"), "{\"catalogueSource\":\"" + source.Url("/catalogue.json") + "\"}",
             {{"Prefer", "return=minimal"}});
  PageReads(engine);
  double before = SettledRssMiB(pid);
  test::Post(engine.Url("/api/stations/catalogue/refresh"), "{}");
  for (int i = 0; i < 600; ++i) {
    std::string status = test::Get(engine.Url("/api/stations/catalogue/status")).body;
    if (status.find("\"state\":\"done\"") != std::string::npos || status.find("\"failed\"") != std::string::npos) {
      if (status.find("\"done\"") == std::string::npos) std::printf("  refresh failed: %s\n", status.c_str());
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  test::Get(engine.Url("/api/stations/search?q=fm"));
  std::this_thread::sleep_for(1s);
  PageReads(engine);
  PrintChange("a catalogue refresh", before, SettledRssMiB(pid));

  std::string list;
  for (int i = 0; i < 1000; ++i) list += "http://station-" + std::to_string(i) + ".example:8000/live.mp3\n";
  before = SettledRssMiB(pid);
  test::HttpResult imported = test::Post(engine.Url("/api/stations/import"), list);
  if (imported.status != 200) std::printf("  import answered %ld\n", imported.status);
  std::this_thread::sleep_for(1s);
  PageReads(engine);
  PrintChange("a playlist import (1,000 stations)", before, SettledRssMiB(pid));

  before = SettledRssMiB(pid);
  test::HttpResult backup = test::Post(engine.Url("/api/zavora/backup/run-now"), "{\"passphrase\":\"bench-pass\"}");
  if (backup.status != 200) std::printf("  backup answered %ld: %s\n", backup.status, backup.body.c_str());
  PageReads(engine);
  PrintChange("a backup", before, SettledRssMiB(pid));
}

// What the store's kept forms of the state document buy: the time of one
// read with the form kept and without it, and the memory the form holds.
void InProcess() {
  test::TempDir dir;
  TRadioDB db(dir.Path() / "data" / "db.sqlite3", ZAVORA_APP_DIR);
  db.StationIndexSnapshot();
  auto time = [](const auto &work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return Ms(start);
  };
  int round = 0;
  auto write = [&] { db.PutSection("favorites", ++round % 2 ? "[\"a\"]" : "[]"); };
  std::size_t plain_bytes = 0, gzip_bytes = 0;
  // Nothing kept: the sections read from the file and checked.
  const double from_file = time([&] { plain_bytes = db.StateJSON().size(); });
  const double joined = bench::Measure(20, [&] { db.StateJSON(); }).median_ms;
  const double shared = bench::Measure(20, [&] { db.SharedStateJSON(); }).median_ms;
  const double compressing = time([&] { db.StateGzip({}, {}); });
  const double gzip_joined = bench::Measure(20, [&] { gzip_bytes = db.StateGzip({}, {}).size(); }).median_ms;
  const double gzip_shared = bench::Measure(20, [&] { db.SharedStateGzip(); }).median_ms;
  const double after_write = bench::Measure(10, [&] {
                               write();
                               db.SharedStateJSON();
                               db.SharedStateGzip();
                             }).median_ms;
  const double plain_mib = double(plain_bytes) / (1 << 20), gzip_mib = double(gzip_bytes) / (1 << 20);
  std::printf("What each kept form of the state document buys (in process, one read, shipped catalogue):\n");
  std::printf("  %-34s %-9s %-22s %s\n", "form", "holds", "a read with it", "without it");
  std::printf("  %-34s %5.2f MiB %9.3f ms (join)   %9.3f ms (read from the file)\n", "each section's rendering",
              plain_mib, joined, from_file);
  std::printf("  %-34s %5.2f MiB %9.3f ms (shared)  %9.3f ms and a %.2f MiB copy per answer\n",
              "the whole document", plain_mib, shared, joined, plain_mib);
  std::printf("  %-34s %5.2f MiB %9.3f ms (join)   %9.3f ms (compress)\n", "each section compressed", gzip_mib,
              gzip_joined, compressing);
  std::printf("  %-34s %5.2f MiB %9.3f ms (shared)  %9.3f ms and a %.2f MiB copy per answer\n",
              "the whole gzip document", gzip_mib, gzip_shared, gzip_joined, gzip_mib);
  std::printf("  %-34s %9.3f ms\n", "both made again after a favourites write", after_write);
}

}  // namespace

int main(int argc, char **argv) {
  std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "http") OverHttp();
  if (only.empty() || only == "caches") InProcess();
  return 0;
}
