// Playlist imports into own stations and the API lock: for lists of a few
// sizes (up to the cap of 10,000, and a 4 MiB list far past it), the time an
// import takes, how long it holds the lock, and the longest wait of another
// request that reads the store every 2 ms meanwhile.
#include "stations/StationServices.hpp"
#include "store/TRadioDB.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

using namespace zavora;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string PlainList(std::size_t count, std::size_t first) {
  std::string list;
  for (std::size_t i = first; i < first + count; ++i)
    list += "http://station-" + std::to_string(i) + ".example:8000/live.mp3\n";
  return list;
}

}  // namespace

int main() {
  std::printf("bench_import: own stations from a plain list, a reader of the store every 2 ms alongside\n");
  struct Run {
    std::size_t kept, listed;
  };
  for (const Run &run : {Run{0, 1000}, Run{0, 10000}, Run{9000, 1000}, Run{0, 90000}}) {
    test::TempDir dir;
    TRadioDB db(dir.Path() / "data" / "db.sqlite3", dir.Path());
    std::mutex lock;
    Clock::duration held{};
    StationServices services(
        [&](const std::function<void(TRadioDB &)> &work) {
          std::lock_guard<std::mutex> guard(lock);
          const auto start = Clock::now();
          work(db);
          held = std::max(held, Clock::now() - start);
        },
        StationServices::Options{});
    auto import = [&](const std::string &list) {
      HttpRequest request;
      request.body = list;
      HttpResponse response;
      services.Import(request, response);
      return response.status;
    };
    if (run.kept > 0) import(PlainList(run.kept, 1000000));
    held = {};

    std::atomic<bool> done{false};
    Clock::duration longest_wait{};
    std::thread reader([&] {
      while (!done.load()) {
        const auto asked = Clock::now();
        {
          std::lock_guard<std::mutex> guard(lock);
          longest_wait = std::max(longest_wait, Clock::now() - asked);
          db.GetSection("settings", "{}");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const std::string list = PlainList(run.listed, 0);
    const auto start = Clock::now();
    const int status = import(list);
    const auto took = Clock::now() - start;
    done = true;
    reader.join();
    std::printf("  %6zu kept + %6zu listed (%5.2f MiB): status %d in %8.1f ms, lock held %6.1f ms, "
                "longest wait of the reader %6.1f ms\n",
                run.kept, run.listed, double(list.size()) / (1 << 20), status, Ms(took), Ms(held), Ms(longest_wait));
  }
  return 0;
}
