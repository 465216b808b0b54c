// Stream relay figures on the real engine, against a 320 kbit/s ICY station
// on 127.0.0.1 (metadata every 16000 bytes, a new title every 10 s):
//  - engine CPU per relayed station-minute with one page listening (compare
//    with bench_media's recording figure, which moves the same bytes);
//  - 50 pages on one station: upstream connections, engine CPU, memory.
// ZAVORA_BENCH_SECONDS shortens or lengthens both runs (default 60 and 30).
#include "common/Text.hpp"
#include "EngineFigures.hpp"
#include "RelayListeners.hpp"
#include "support/EngineProcess.hpp"
#include "support/TestHttpServer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace zavora;
using namespace std::chrono_literals;

namespace {

using bench::CpuSeconds;
using bench::EnginePid;
using bench::Listeners;

// 320 kbit/s is 40,000 bytes of audio per second.
constexpr std::uint64_t kBytesPerSecond = 320000 / 8;
// The icy-metaint value sent in the headers; a metadata block follows after each 16000 audio
// bytes.
constexpr std::uint64_t kMetaint = 16000;

// A "Name: value" line of /proc/<pid>/status, e.g. "VmRSS".
std::string ProcStatus(pid_t pid, const std::string &name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // Matches name + ":" so that a longer field with the same prefix is not taken; returns the
  // trimmed rest, e.g. "123456 kB" for VmRSS, or "?" if no line matches or the file cannot be
  // read.
  for (std::string line; std::getline(in, line);)
    if (StartsWith(line, name + ":")) return Trim(line.substr(name.size() + 1));
  return "?";
}

// The station: 4000 bytes of audio every 100 ms on a fixed schedule, an
// ICY block after every 16000 audio bytes.
void RouteStation(test::TestHttpServer &radio, std::atomic<bool> &closing) {
  radio.Route("/live", [&closing](const test::TestHttpServer::Request &) {
    test::TestHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "audio/mpeg"}, {"icy-metaint", std::to_string(kMetaint)},
                     {"icy-name", "Bench FM"}, {"icy-br", "320"}};
    // The start time and the byte count belong to this one request; the count sits in a shared_ptr
    // so that every call of the stream callback sees and advances the same value.
    auto start = std::chrono::steady_clock::now();
    auto audio_sent = std::make_shared<std::uint64_t>(0);
    reply.stream = [&closing, start, audio_sent](std::uint64_t) -> std::string {
      // Once closing is set, each call returns an empty piece.
      if (closing) return {};
      const std::uint64_t piece = kBytesPerSecond / 10;
      // Sleeps until start plus 100 ms for each piece already sent, so the schedule does not drift
      // when a call runs late; after 12000 bytes, the fourth piece waits until 300 ms.
      std::this_thread::sleep_until(start + (*audio_sent / piece) * 100ms);
      std::string out;
      for (std::uint64_t left = piece; left > 0;) {
        // Cuts the piece at the next metadata boundary: with 14000 bytes sent, n = min(4000, 2000)
        // = 2000, a block is inserted, and the loop then sends the other 2000.
        std::uint64_t n = std::min(left, kMetaint - *audio_sent % kMetaint);
        // The filler letter changes every 4096 audio bytes and wraps after 'z'.
        out.append(n, char('a' + (*audio_sent / 4096) % 26));
        *audio_sent += n;
        left -= n;
        if (*audio_sent % kMetaint == 0) {
          // The song number is audio_sent / 400000, which moves up by one every 10 s at 40,000
          // bytes per second.
          std::string block = "StreamTitle='Bench Artist - Song " +
                              std::to_string(*audio_sent / (kBytesPerSecond * 10)) + "';";
          // Pads the block with NULs to a multiple of 16, since the length byte before it counts
          // 16-byte units.
          block.resize((block.size() + 15) / 16 * 16, '\0');
          out += char(block.size() / 16);
          out += block;
        }
      }
      return out;
    };
    return reply;
  });
}

void OneListener(test::EngineProcess &engine, test::TestHttpServer &radio, int seconds) {
  pid_t pid = EnginePid(engine);
  const std::string target = "/api/media/relay?url=" + radio.Url("/live");
  Listeners page(engine.Port(), target, 1);
  std::this_thread::sleep_for(2s);  // connected and playing
  double cpu_before = CpuSeconds(pid);
  // Bytes received before the timed window are subtracted, so connecting and buffering are left
  // out of the rate.
  std::uint64_t bytes_before = page.Max();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = CpuSeconds(pid) - cpu_before;
  std::uint64_t bytes = page.Max() - bytes_before;
  std::printf("One page listening to a relayed 320 kbit/s station for %d s:\n", seconds);
  // CPU seconds scaled to one minute, and as a share of one core over the window.
  std::printf("  %-44s %9.3f s (%.3f%% of one core)\n", "engine CPU per station-minute", cpu * 60.0 / seconds,
              100.0 * cpu / seconds);
  // Bytes × 8 / 1000 / seconds gives kbit/s, to compare with the station's 320.
  std::printf("  %-44s %9.1f kbit/s\n", "audio delivered to the page", double(bytes) * 8 / 1000 / seconds);
}

void FiftyListeners(test::EngineProcess &engine, test::TestHttpServer &radio, int seconds) {
  pid_t pid = EnginePid(engine);
  const std::string url = radio.Url("/live?fifty");
  const std::string target = "/api/media/relay?url=" + url;
  std::string rss_idle = ProcStatus(pid, "VmRSS");
  // Requests() also holds the one-listener run's requests, so the count is taken as a baseline and
  // subtracted.
  std::size_t requests_before = radio.Requests().size();
  Listeners pages(engine.Port(), target, 50);
  std::this_thread::sleep_for(3s);
  double cpu_before = CpuSeconds(pid);
  // Min() follows the page that has received the fewest bytes, so the figure reported is the
  // slowest page's rate.
  std::uint64_t low_before = pages.Min();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = CpuSeconds(pid) - cpu_before;
  std::printf("50 pages listening to one relayed 320 kbit/s station for %d s:\n", seconds);
  std::printf("  %-44s %9zu\n", "upstream connections to the station", radio.Requests().size() - requests_before);
  std::printf("  %-44s %9.3f s (%.3f%% of one core)\n", "engine CPU per minute", cpu * 60.0 / seconds,
              100.0 * cpu / seconds);
  std::printf("  %-44s %9.1f kbit/s\n", "slowest page received",
              double(pages.Min() - low_before) * 8 / 1000 / seconds);
  std::printf("  %-44s %s -> %s (threads %s)\n", "engine resident memory, idle -> 50 pages", rss_idle.c_str(),
              ProcStatus(pid, "VmRSS").c_str(), ProcStatus(pid, "Threads").c_str());
  std::printf("  %-44s %s\n", "engine peak resident memory", ProcStatus(pid, "VmHWM").c_str());
}

}  // namespace

int main() {
  int seconds = 60;
  // Anything below 5, including text that atoi reads as 0, becomes 5 seconds.
  if (const char *text = std::getenv("ZAVORA_BENCH_SECONDS")) seconds = std::max(5, std::atoi(text));
  test::EngineProcess engine;
  std::filesystem::remove(engine.AppDir() / "ui" / "stations_seed.json");
  if (!engine.Start()) {
    std::printf("engine did not start: %s\n", engine.Output().c_str());
    return 1;
  }
  std::atomic<bool> closing{false};
  test::TestHttpServer radio;
  RouteStation(radio, closing);
  OneListener(engine, radio, seconds);
  // Half the first run's length, with a floor of 5 seconds.
  FiftyListeners(engine, radio, std::max(5, seconds / 2));
  engine.Stop();
  // Set after the engine has stopped, so that any station stream callback still running returns an
  // empty piece.
  closing = true;
  return 0;
}
