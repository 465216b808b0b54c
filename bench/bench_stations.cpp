// The favourites' health check at scale: 200 stations on a loopback server,
// a mix of live streams, dead addresses (404, refused), playlists and
// stations that hang past the time limit. Prints the wall time and the
// outcomes for a few degrees of concurrency.
#include "stations/StationCheck.hpp"
#include "support/TestHttpServer.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace zavora;

int main() {
  constexpr int kStations = 200;
  constexpr long kLimitMs = 2000;
  // Twice the time limit, so each hanging station is cut off by the limit and not answered.
  static constexpr int kHangMs = 4000;
  test::TestHttpServer server;
  using Reply = test::TestHttpServer::Reply;
  server.Route("/live", [](const test::TestHttpServer::Request &) {
    Reply reply;
    reply.headers = {{"Content-Type", "audio/mpeg"}};
    // Sends 4096-byte chunks until 1 MiB has been sent, then returns an empty chunk.
    reply.stream = [](std::uint64_t sent) { return sent < (1u << 20) ? std::string(4096, 'a') : std::string(); };
    return reply;
  });
  server.Route("/gone", [](const test::TestHttpServer::Request &) {
    Reply reply;
    reply.status = 404;
    return reply;
  });
  server.Route("/hang", [](const test::TestHttpServer::Request &) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kHangMs));
    Reply reply;
    reply.body = "late";
    return reply;
  });
  const std::string live = server.Url("/live");
  server.Route("/list.pls", [live](const test::TestHttpServer::Request &) {
    Reply reply;
    reply.headers = {{"Content-Type", "audio/x-scpls"}};
    // A one-entry playlist whose only entry is the live stream.
    reply.body = "[playlist]\nFile1=" + live + "\nNumberOfEntries=1\n";
    return reply;
  });
  int closed_port;
  {
    test::TestHttpServer gone;
    // The server is destroyed when the block ends, so connecting to its former port should be
    // refused, as long as nothing else binds that port in the meantime.
    closed_port = gone.Port();
  }
  // Of every 10: 5 live, 1 playlist, 2 dead (404), 1 refused, 1 hanging.
  std::vector<std::string> urls;
  int expect_live = 0;
  for (int i = 0; i < kStations; ++i) {
    switch (i % 10) {
      // The ?n= query gives each live station its own URL; all the playlist stations share one
      // URL.
      case 0: case 1: case 2: case 3: case 4: urls.push_back(live + "?n=" + std::to_string(i)); ++expect_live; break;
      case 5: urls.push_back(server.Url("/list.pls")); ++expect_live; break;
      case 6: case 7: urls.push_back(server.Url("/gone")); break;
      case 8: urls.push_back("http://127.0.0.1:" + std::to_string(closed_port) + "/x"); break;
      default: urls.push_back(server.Url("/hang")); break;
    }
  }
  std::printf("bench_stations: %d stations (50%% live, 10%% playlists, 30%% dead, 10%% hanging %d ms), limit %ld ms\n",
              kStations, kHangMs, kLimitMs);
  for (int concurrency : {1, 8, 16, 32}) {
    if (concurrency == 1) {
      // One at a time only over the first 20, or the run takes minutes.
      CheckOptions options;
      options.concurrency = 1;
      options.time_limit_ms = kLimitMs;
      // The first 20 are 10 live, 2 playlists, 4 returning 404, 2 refused and 2 hanging, and each
      // hanging one takes up to the 2 s limit.
      std::vector<std::string> few(urls.begin(), urls.begin() + 20);
      auto start = std::chrono::steady_clock::now();
      CheckStations(few, options);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("  concurrency %2d: %3zu stations in %6.2f s (%.1f stations/s)\n", concurrency, few.size(), s, double(few.size()) / s);
      continue;
    }
    CheckOptions options;
    options.concurrency = concurrency;
    options.time_limit_ms = kLimitMs;
    auto start = std::chrono::steady_clock::now();
    std::vector<CheckOutcome> outcomes = CheckStations(urls, options);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int live_count = 0, dead = 0, moved = 0;
    for (const CheckOutcome &o : outcomes) {
      // Anything that is neither live nor redirected counts as dead, including the stations cut
      // off by the time limit.
      if (o.health == StationHealth::kLive) ++live_count;
      else if (o.health == StationHealth::kRedirected) ++moved;
      else ++dead;
    }
    // The expected count is 6 of every 10 (live streams plus playlists), so 120 of the 200.
    std::printf("  concurrency %2d: %3d stations in %6.2f s (%.1f stations/s): %d live (expected %d), %d moved, %d dead\n",
                concurrency, kStations, s, double(kStations) / s, live_count, expect_live, moved, dead);
  }
  return 0;
}
