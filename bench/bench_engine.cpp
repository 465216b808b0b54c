// Engine start to the first answered GET /api/state (fresh folder and second
// start), then requests per second with 16 concurrent clients (wrk).
#include "BenchUtil.hpp"
#include "outside/Process.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"

#include <cstdio>
#include <regex>
#include <thread>

using namespace zavora;

namespace {

// Returns the milliseconds from just before Start() to the first 200 answer from /api/state,
// polling every 1 ms, so the figure includes the process start as well as the time until state is
// served; it returns -1 when the engine does not start.
double StartToFirstState(test::EngineProcess &engine) {
  auto start = std::chrono::steady_clock::now();
  if (!engine.Start()) return -1;
  while (test::Get(engine.Url("/api/state")).status != 200)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs wrk with 4 threads, 16 connections and 8 s, allowing 60 s in all, then pulls the figures
// out of its text; a figure that is missing prints as "?", and a missing non-2xx line counts as 0.
void Wrk(const std::string &label, const std::string &url) {
  ProcessResult r = RunProcess({"wrk", "-t", "4", "-c", "16", "-d", "8s", "--latency", url}, std::chrono::seconds(60));
  if (!r.started) {
    std::printf("  %-40s wrk is not installed (make bench installs it)\n", label.c_str());
    return;
  }
  std::smatch m;
  std::string rps = std::regex_search(r.output, m, std::regex("Requests/sec:\\s+([0-9.]+)")) ? m[1].str() : "?";
  std::string p50 = std::regex_search(r.output, m, std::regex("50%\\s+([0-9.]+\\w+)")) ? m[1].str() : "?";
  std::string p99 = std::regex_search(r.output, m, std::regex("99%\\s+([0-9.]+\\w+)")) ? m[1].str() : "?";
  std::string errors = std::regex_search(r.output, m, std::regex("Non-2xx or 3xx responses: (\\d+)")) ? m[1].str() : "0";
  std::printf("  %-40s %10s req/s   p50 %-9s p99 %-9s non-2xx %s\n", label.c_str(), rps.c_str(), p50.c_str(),
              p99.c_str(), errors.c_str());
}

}  // namespace

int main() {
  test::EngineProcess engine;
  std::printf("Start to first answered GET /api/state (21,863-station seed):\n");
  std::printf("  %-40s %8.0f ms\n", "fresh folder", StartToFirstState(engine));
  // The second figure starts the same EngineProcess again after Stop, which the printout calls a
  // second start on the same folder.
  engine.Stop();
  std::printf("  %-40s %8.0f ms\n", "second start, same folder", StartToFirstState(engine));

  std::printf("16 concurrent clients, 8 s each (wrk -t4 -c16):\n");
  Wrk("GET /api/state (about 6 MB)", engine.Url("/api/state"));
  Wrk("GET /api/stations/search?q=fm", engine.Url("/api/stations/search?q=fm"));
  Wrk("GET /app-icon.png", engine.Url("/app-icon.png"));
  return 0;
}
