// Media service figures on the real engine: serving a 50 MiB audio file
// (whole, and 2 MiB ranges, also while backups run) with 8 concurrent clients, one cached station
// logo with 16 clients, and recording a 320 kbit/s stream for 60 s (engine
// CPU time, recorded bytes against sent bytes).
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "outside/Process.hpp"
#include "EngineFigures.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace zavora;
using namespace std::chrono_literals;

namespace {

using bench::CpuSeconds;
using bench::EnginePid;

// 50 << 20 is 52,428,800 bytes, which ServeFiles writes as 50 blocks of 1 MiB.
constexpr std::uint64_t kFileBytes = 50ull << 20;
// 320,000 bits per second / 8 is 40,000 bytes per second; Record sends a tenth of that, 4000
// bytes, every 100 ms.
constexpr int kStreamBytesPerSecond = 320000 / 8;
constexpr int kRecordSeconds = 60;

// Returns the first capture group of `pattern` in wrk's output, or "?" when the pattern does not
// match.
std::string Capture(const std::string &output, const char *pattern) {
  std::smatch m;
  return std::regex_search(output, m, std::regex(pattern)) ? m[1].str() : "?";
}

// The `extra` options such as "-s script" go between the fixed options and the URL, so the URL
// stays last; a non-2xx line that Capture cannot find prints as 0.
void Wrk(const std::string &label, int clients, const std::vector<std::string> &extra, const std::string &url) {
  std::vector<std::string> args = {"wrk", "-t", "2", "-c", std::to_string(clients), "-d", "8s", "--latency"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  ProcessResult r = RunProcess(args, std::chrono::seconds(60));
  if (!r.started) {
    std::printf("  %-44s wrk is not installed (make bench installs it)\n", label.c_str());
    return;
  }
  std::printf("  %-44s %9s req/s  %9s/s  p50 %-8s p99 %-8s non-2xx %s\n", label.c_str(),
              Capture(r.output, "Requests/sec:\\s+([0-9.]+)").c_str(),
              Capture(r.output, "Transfer/sec:\\s+([0-9.]+\\w+)").c_str(),
              Capture(r.output, "50%\\s+([0-9.]+\\w+)").c_str(), Capture(r.output, "99%\\s+([0-9.]+\\w+)").c_str(),
              Capture(r.output, "Non-2xx or 3xx responses: (\\d+)") == "?"
                  ? "0"
                  : Capture(r.output, "Non-2xx or 3xx responses: (\\d+)").c_str());
}

void ServeFiles(test::EngineProcess &engine) {
  {
    // The inner block closes the ofstream, so the whole file is flushed to disk before wrk asks
    // for it.
    std::ofstream out(engine.DataDir() / "media" / "big.mp3", std::ios::binary);
    std::string block(1 << 20, 'a');
    for (std::uint64_t i = 0; i < kFileBytes / block.size(); ++i) out << block;
  }
  test::TempDir dir;
  // Each request asks for a 2 MiB range at another place in the file.
  auto script = dir.Path() / "ranges.lua";
  // n steps by 7 modulo 25, so every block start 0..24 × 2 MiB comes up once in 25 requests; for
  // example n = 7 gives "bytes=14680064-", and the largest, n = 24, gives 50331648, 2 MiB before
  // the end of the file.
  std::ofstream(script) << "local n = 0\n"
                           "request = function()\n"
                           "  n = (n + 7) % 25\n"
                           "  return wrk.format('GET', nil, { Range = 'bytes=' .. (n * 2097152) .. '-' })\n"
                           "end\n";
  std::printf("50 MiB audio file, 8 concurrent clients, 8 s each:\n");
  Wrk("whole file (200)", 8, {}, engine.Url("/api/media/file/big.mp3"));
  Wrk("2 MiB ranges (206)", 8, {"-s", script.string()}, engine.Url("/api/media/file/big.mp3"));

  // The same ranges while backups run one after another: a run holds the
  // suite's lock while it packs and seals, which playback must not wait for.
  std::atomic<bool> done{false};
  std::atomic<int> runs{0}, failed{0};
  std::thread backups([&] {
    while (!done) {
      // Backups are posted back to back until `done`; a 200 counts as a finished run and any other
      // status as a failed one.
      auto run = test::Post(engine.Url("/api/zavora/backup/run-now"), "{\"passphrase\":\"bench pass\"}");
      (run.status == 200 ? runs : failed)++;
    }
  });
  Wrk("2 MiB ranges (206) during backup runs", 8, {"-s", script.string()}, engine.Url("/api/media/file/big.mp3"));
  // `done` is set only after wrk returns, so join can still wait for the backup request that is
  // running at that moment.
  done = true;
  backups.join();
  std::printf("  %-44s %d finished, %d failed\n", "backup runs meanwhile", runs.load(), failed.load());
}

void ServeIcon(test::EngineProcess &engine) {
  // The local logo server answers with the PNG signature plus 6000 bytes; its request count at the
  // end shows how many times the engine fetched the logo.
  test::TestHttpServer logos;
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(6000, 'p');
  logos.Route("/logo.png", [&](const test::TestHttpServer::Request &) {
    return test::TestHttpServer::Reply{200, {{"Content-Type", "image/png"}}, png, {}};
  });
  const std::string url = engine.Url("/api/media/icon?url=" + logos.Url("/logo.png"));
  test::Get(url);  // fetched and stored once
  std::printf("Cached station logo (6 KB), 16 concurrent clients, 8 s:\n");
  Wrk("icon cache hit", 16, {}, url);
  std::printf("  %-44s %zu\n", "fetches from the logo server", logos.Requests().size());
}

void Record(test::EngineProcess &engine) {
  test::TestHttpServer radio;
  std::atomic<std::uint64_t> sent{0};
  // 320 kbit/s in pieces of 4000 bytes every 100 ms, on a fixed schedule;
  // the stream ends after kRecordSeconds.
  radio.Route("/live", [&](const test::TestHttpServer::Request &) {
    auto start = std::chrono::steady_clock::now();
    test::TestHttpServer::Reply reply;
    // `already` is the number of bytes sent so far, so index = already / 4000; for example, 8000
    // bytes gives piece 2, sent 200 ms after start. Sleeping until a fixed point in time keeps the
    // rate at 320 kbit/s however fast the engine reads. Each piece is one letter, cycling a to z.
    reply.stream = [&, start](std::uint64_t already) {
      const std::uint64_t piece = kStreamBytesPerSecond / 10;
      const std::uint64_t index = already / piece;
      // After 60 × 10 = 600 pieces, the empty string ends the stream.
      if (index >= std::uint64_t(kRecordSeconds) * 10) return std::string();
      std::this_thread::sleep_until(start + index * 100ms);
      sent += piece;
      return std::string(piece, char('a' + index % 26));
    };
    return reply;
  });
  pid_t pid = EnginePid(engine);
  // Engine CPU time is taken from before the recording starts until after it stops.
  double cpu_before = CpuSeconds(pid);
  auto started = test::Post(engine.Url("/api/media/record/start"),
                            "{\"url\":" + JsonQuote(radio.Url("/live")) + ",\"station\":\"Bench FM\"}");
  if (started.status != 200) {
    std::printf("  recording did not start: %s\n", started.body.c_str());
    return;
  }
  // The stream ends by itself; the recording with it.
  std::this_thread::sleep_for(std::chrono::seconds(kRecordSeconds - 1));
  // After 59 s, the status is polled up to 300 times at 100 ms each, about 30 s more, until
  // "recording" turns false; a missing field reads as true and keeps the loop polling.
  for (int i = 0; i < 300; ++i) {
    auto status = ParseObjectOrEmpty(test::Get(engine.Url("/api/media/record/status")).body);
    if (!JsonBool(status, "recording", true)) break;
    std::this_thread::sleep_for(100ms);
  }
  // Stop is posted in every case, and its sizeBytes is the recorded size that gets printed.
  auto stopped = ParseObjectOrEmpty(test::Post(engine.Url("/api/media/record/stop"), "").body);
  double cpu = CpuSeconds(pid) - cpu_before;
  std::printf("Recording a 320 kbit/s stream for %d s:\n", kRecordSeconds);
  std::printf("  %-44s %9.3f s (%.3f%% of one core)\n", "engine CPU time (user + system)", cpu,
              100.0 * cpu / kRecordSeconds);
  std::printf("  %-44s %9llu\n", "bytes sent by the stream", (unsigned long long)sent.load());
  std::printf("  %-44s %9lld\n", "bytes recorded", (long long)JsonInt(stopped, "sizeBytes"));
}

}  // namespace

int main() {
  test::EngineProcess engine;
  std::filesystem::remove(engine.AppDir() / "ui" / "stations_seed.json");
  if (!engine.Start()) {
    std::printf("engine did not start: %s\n", engine.Output().c_str());
    return 1;
  }
  // Recording runs last, after the wrk and backup traffic has ended, so its CPU figure does not
  // include that load.
  ServeFiles(engine);
  ServeIcon(engine);
  Record(engine);
  return 0;
}
