// Start time, answer sizes and times, the first search, memory, and file
// serving beside nginx, on the real engine with the shipped catalogue.
//   - exec to the headless line: first start (fresh folder) and second start
//   - a favourite toggle: bytes on the wire and round-trip time on loopback
//     (the engine's time plus the transfer), plain, gzip, return=minimal
//   - the first search after a start and after a catalogue write
//   - resident memory after start and after 1,000 state reads
//   - a 50 MiB file, whole and in 2 MiB ranges, engine and nginx in one run
#include "BenchUtil.hpp"
#include "common/Text.hpp"
#include "outside/Process.hpp"
#include "EngineFigures.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace zavora;
using namespace std::chrono_literals;

namespace {

using bench::EnginePid;
using bench::RssMiB;

// Milliseconds on the steady clock since the given point; each timing here starts from a point
// taken just before the measured call.
double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Estimates an answer's size on the wire from the parsed result: a fixed 19 for the status line,
// each header as name, colon, space, value and CRLF (hence 4 extra bytes), and 2 for the blank
// line. An ETag with a 10-character value adds 4 + 10 + 4 = 18.
std::size_t WireBytes(const test::HttpResult &r) {
  std::size_t bytes = r.body.size() + 19;  // the status line
  for (const auto &[name, value] : r.headers) bytes += name.size() + value.size() + 4;
  return bytes + 2;
}

// Each of three runs uses a fresh EngineProcess, so its first Start meets an empty folder; it then
// stops and restarts three times in the same folder, giving 3 first-start and 9 second-start
// samples. The median is the middle sorted element, index 1 of 3 and index 4 of 9. A failed Start
// returns before anything is printed.
void StartTimes() {
  std::printf("Exec to the headless line (21,863-station catalogue):\n");
  std::vector<double> first, second;
  for (int run = 0; run < 3; ++run) {
    test::EngineProcess engine;
    auto start = std::chrono::steady_clock::now();
    if (!engine.Start()) return;
    first.push_back(Ms(start));
    for (int again = 0; again < 3; ++again) {
      engine.Stop();
      start = std::chrono::steady_clock::now();
      if (!engine.Start()) return;
      second.push_back(Ms(start));
    }
  }
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  std::printf("  %-44s median %6.0f ms  (min %.0f, max %.0f, %zu runs)\n", "first start (fresh folder)",
              first[first.size() / 2], first.front(), first.back(), first.size());
  std::printf("  %-44s median %6.0f ms  (min %.0f, max %.0f, %zu runs)\n", "second start (same folder)",
              second[second.size() / 2], second.front(), second.back(), second.size());
}

void Toggle(test::EngineProcess &engine) {
  std::printf("Favourite toggle, POST /api/state/put (median of 30 on loopback):\n");
  struct Variant {
    const char *label;
    test::Headers headers;
  };
  const std::vector<Variant> variants = {
      {"plain (whole state)", {}},
      {"Accept-Encoding: gzip", {{"Accept-Encoding", "gzip"}}},
      {"Prefer: return=minimal", {{"Prefer", "return=minimal"}}},
      {"both", {{"Accept-Encoding", "gzip"}, {"Prefer", "return=minimal"}}},
  };
  // The first gzip answer compresses every section once; later ones only
  // the favourites.
  test::Post(engine.Url("/api/state/put"), "{\"section\":\"favorites\",\"data\":[]}", {{"Accept-Encoding", "gzip"}});
  for (const Variant &v : variants) {
    std::size_t bytes = 0;
    int round = 0;
    // The body alternates between two favourites on odd rounds and one on even rounds, so each put
    // changes the section; bytes keeps only the last answer's size.
    bench::Timing t = bench::Measure(30, [&] {
      std::string body = "{\"section\":\"favorites\",\"data\":[\"st_ke_001_hope_fm_kenya\"" +
                         std::string(++round % 2 ? ",\"st_ke_005_capital_fm_kenya\"" : "") + "]}";
      test::HttpResult r = test::Post(engine.Url("/api/state/put"), body, v.headers);
      bytes = WireBytes(r);
    });
    std::printf("  %-44s %9zu bytes   median %7.2f ms   p99 %7.2f ms\n", v.label, bytes, t.median_ms, t.p99_ms);
  }
  test::HttpResult state = test::Get(engine.Url("/api/state"));
  // Sends back the ETag of the first read, so the printed status and size show how an unchanged
  // state is answered.
  test::HttpResult again = test::Get(engine.Url("/api/state"), {{"If-None-Match", state.Header("ETag")}});
  std::printf("  %-44s %9zu bytes   status %ld\n", "GET /api/state again with If-None-Match", WireBytes(again),
              again.status);
}

// The first Start and Stop create the engine's folder, so every later start here is a start in an
// existing folder.
void FirstSearch() {
  std::printf("First search after start (GET /api/stations/search?q=fm):\n");
  test::EngineProcess engine;
  if (!engine.Start()) return;
  engine.Stop();
  // Right after the headless line the index may still be building: that
  // figure is the build's rest. A page that loads first searches later.
  std::vector<double> after_start, after_pause;
  for (int run = 0; run < 3; ++run) {
    // Each of three rounds searches once straight after Start and once after a restart and a 500
    // ms wait; with three samples, index 1 of the sorted list is the median.
    if (!engine.Start()) return;
    auto start = std::chrono::steady_clock::now();
    test::Get(engine.Url("/api/stations/search?q=fm"));
    after_start.push_back(Ms(start));
    engine.Stop();
    if (!engine.Start()) return;
    std::this_thread::sleep_for(500ms);
    start = std::chrono::steady_clock::now();
    test::Get(engine.Url("/api/stations/search?q=fm"));
    after_pause.push_back(Ms(start));
    engine.Stop();
  }
  std::sort(after_pause.begin(), after_pause.end());
  if (!engine.Start()) return;
  std::string stations = test::Get(engine.Url("/api/state")).body;
  // Cuts the stations value out of the state answer: 11 is the length of the quoted key with its
  // colon, and the length leaves off the final character, the state object's closing brace, so
  // this takes stations to be the last member.
  auto at = stations.find("\"stations\":");
  std::string catalogue = stations.substr(at + 11, stations.size() - at - 12);
  // Writing the same catalogue back is a catalogue write; the search after the 500 ms wait shows
  // the cost after it, and the second search a warm one.
  test::Post(engine.Url("/api/state/put"), "{\"section\":\"stations\",\"data\":" + catalogue + "}",
             {{"Prefer", "return=minimal"}});
  std::this_thread::sleep_for(500ms);
  auto start = std::chrono::steady_clock::now();
  test::Get(engine.Url("/api/stations/search?q=fm"));
  double after_write = Ms(start);
  start = std::chrono::steady_clock::now();
  test::Get(engine.Url("/api/stations/search?q=fm"));
  double warm = Ms(start);
  std::sort(after_start.begin(), after_start.end());
  std::printf("  %-44s median %7.2f ms  (max %.2f)\n", "first search right after start", after_start[1],
              after_start.back());
  std::printf("  %-44s median %7.2f ms  (max %.2f)\n", "first search 0.5 s after start", after_pause[1],
              after_pause.back());
  std::printf("  %-44s %7.2f ms\n", "first search 0.5 s after a catalogue write", after_write);
  std::printf("  %-44s %7.2f ms\n", "a later search", warm);

  // The pid is found in /proc by executable path; resident memory is read after each batch of
  // 1,000 reads (plain, gzip, plain again), so each line can be set against the one before.
  pid_t pid = EnginePid(engine);
  std::printf("Resident memory of the engine:\n");
  std::printf("  %-44s %7.1f MiB\n", "after start, a search and a catalogue write", RssMiB(pid));
  for (int i = 0; i < 1000; ++i) test::Get(engine.Url("/api/state"));
  std::printf("  %-44s %7.1f MiB\n", "after 1,000 GET /api/state", RssMiB(pid));
  for (int i = 0; i < 1000; ++i) test::Get(engine.Url("/api/state"), {{"Accept-Encoding", "gzip"}});
  std::printf("  %-44s %7.1f MiB\n", "after 1,000 more, gzip", RssMiB(pid));
  for (int i = 0; i < 1000; ++i) test::Get(engine.Url("/api/state"));
  std::printf("  %-44s %7.1f MiB\n", "after 1,000 more, plain", RssMiB(pid));
}

struct WrkFigures {
  double rps = 0;
  std::string transfer;
};

// Runs wrk with 2 threads and 8 connections for 8 seconds, closing each connection, with the extra
// arguments placed before the URL, and parses its summary. A missing Requests/sec line leaves rps
// at 0; a non-2xx count is appended to the transfer text.
WrkFigures Wrk(const std::vector<std::string> &extra, const std::string &url) {
  std::vector<std::string> args = {"wrk", "-t", "2", "-c", "8", "-d", "8s", "-H", "Connection: close"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  ProcessResult r = RunProcess(args, std::chrono::seconds(60));
  WrkFigures figures;
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) figures.rps = std::stod(m[1].str());
  if (std::regex_search(r.output, m, std::regex("Transfer/sec:\\s+([0-9.]+\\w+)"))) figures.transfer = m[1].str();
  if (std::regex_search(r.output, m, std::regex("Non-2xx or 3xx responses: (\\d+)")))
    figures.transfer += " (non-2xx: " + m[1].str() + ")";
  return figures;
}

void BesideNginx() {
  std::printf("50 MiB file, wrk -t2 -c8 -d8s, Connection: close, engine and nginx in one run:\n");
  if (!FindProgram("wrk") || !FindProgram("nginx")) {
    std::printf("  wrk or nginx is not installed (make bench installs them)\n");
    return;
  }
  test::EngineProcess engine;
  // Removes the seed catalogue from the engine's app folder before start, so this engine runs
  // without it.
  std::filesystem::remove(engine.AppDir() / "ui" / "stations_seed.json");
  if (!engine.Start()) return;
  const std::filesystem::path media = engine.DataDir() / "media";
  {
    std::ofstream out(media / "big.mp3", std::ios::binary);
    std::string block(1 << 20, '\0');
    // Fills one 1 MiB block with a fixed byte pattern and writes it 50 times into the media
    // folder; the scope closes the stream before the file is served.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = char(i * 7 + i / 4096);
    for (int i = 0; i < 50; ++i) out << block;
  }
  test::TempDir dir;
  const int nginx_port = test::FreePort();
  // Puts nginx's pid file, error log and every temp path in the throwaway folder, and maps the
  // engine's media URL path onto the same folder with alias, so both servers answer the same path
  // with the same file.
  std::ofstream(dir.Path() / "nginx.conf")
      << "worker_processes auto;\n"
         // The files lie in a folder only the benchmark's user may enter.
      << (getuid() == 0 ? "user root;\n" : "")
      << 
         "pid " << (dir.Path() / "nginx.pid").string() << ";\n"
         "error_log " << (dir.Path() / "error.log").string() << ";\n"
         "events { worker_connections 1024; }\n"
         "http {\n"
         "  access_log off;\n"
         "  sendfile on;\n"
         "  tcp_nopush on;\n"
         "  types { audio/mpeg mp3; }\n"
         "  client_body_temp_path " << dir.Path().string() << ";\n"
         "  proxy_temp_path " << dir.Path().string() << ";\n"
         "  fastcgi_temp_path " << dir.Path().string() << ";\n"
         "  uwsgi_temp_path " << dir.Path().string() << ";\n"
         "  scgi_temp_path " << dir.Path().string() << ";\n"
         "  server {\n"
         "    listen 127.0.0.1:" << nginx_port << ";\n"
         "    location /api/media/file/ { alias " << media.string() << "/; }\n"
         "  }\n"
         "}\n";
  const std::string conf = (dir.Path() / "nginx.conf").string();
  ProcessResult started = RunProcess({"nginx", "-p", dir.Path().string(), "-c", conf}, 10s);
  if (started.exit_code != 0) {
    std::printf("  nginx did not start: %s\n", started.output.c_str());
    return;
  }
  // wrk.format sends only the headers it is given, not those of -H: the
  // script names "Connection: close" itself. Without it nginx would keep
  // its connections open while the engine, whose file answers always say
  // "Connection: close", opens one per range.
  auto script = dir.Path() / "ranges.lua";
  // n steps by 7 modulo 25; since 7 and 25 share no factor, all 25 ranges of 2 MiB are asked
  // before any repeats. n = 7 gives bytes=14680064-16777215, and n = 24 ends at byte 52428799, the
  // file's last.
  std::ofstream(script) << "local n = 0\n"
                           "request = function()\n"
                           "  n = (n + 7) % 25\n"
                           "  return wrk.format('GET', nil, { Range = 'bytes=' .. (n * 2097152) .. '-' .. (n * 2097152 + 2097151),\n"
                           "                                  Connection = 'close' })\n"
                           "end\n";
  const std::string engine_url = engine.Url("/api/media/file/big.mp3");
  const std::string nginx_url = "http://127.0.0.1:" + std::to_string(nginx_port) + "/api/media/file/big.mp3";
  struct Case {
    const char *label;
    std::vector<std::string> extra;
  };
  // Engine, nginx, nginx, engine: a drift of the machine during the run
  // weighs on both sides alike.
  for (const Case &c : {Case{"whole file (200)", {}}, Case{"2 MiB ranges (206)", {"-s", script.string()}}}) {
    WrkFigures ours = Wrk(c.extra, engine_url);
    WrkFigures theirs = Wrk(c.extra, nginx_url);
    WrkFigures theirs2 = Wrk(c.extra, nginx_url);
    WrkFigures ours2 = Wrk(c.extra, engine_url);
    // Each server's rate is the mean of its two runs; the transfer text is from each one's first
    // run, and the ratio is engine over nginx, 0 when nginx gave no rate.
    double engine_rps = (ours.rps + ours2.rps) / 2, nginx_rps = (theirs.rps + theirs2.rps) / 2;
    std::printf("  %-22s engine %8.1f req/s %-12s nginx %8.1f req/s %-12s ratio %.2fx\n", c.label, engine_rps,
                ours.transfer.c_str(), nginx_rps, theirs.transfer.c_str(),
                nginx_rps > 0 ? engine_rps / nginx_rps : 0.0);
  }
  RunProcess({"nginx", "-p", dir.Path().string(), "-c", conf, "-s", "stop"}, 10s);
}

}  // namespace

// The first argument, if given, picks one part (start, toggle, search or files); without one, all
// four run in that order, each on its own engine.
int main(int argc, char **argv) {
  std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "start") StartTimes();
  if (only.empty() || only == "toggle") {
    test::EngineProcess engine;
    if (engine.Start()) Toggle(engine);
  }
  if (only.empty() || only == "search") FirstSearch();
  if (only.empty() || only == "files") BesideNginx();
  return 0;
}
