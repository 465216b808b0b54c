// zavora-cloud, the real program on 127.0.0.1: pushes per second of a state
// document of the shipped catalogue's size (plain and gzip) with 1, 8 and 32
// clients; the upload of a 200 MiB archive beside writing the same bytes to
// the same disk, with the service's peak memory; 1,000 rooms and 10,000
// queued actions. Prints figures; no pass or fail.
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "outside/Deflate.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/PgCluster.hpp"
#include "support/TempDir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace zavora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// VmHWM or VmRSS of a process, in MiB.
double MemoryMiB(pid_t pid, const char *field) {
  // Reads the whole status file and parses the number after the field name; the extra 1 skips one
  // more character, and atoll skips further blanks and stops at the kB unit. Returns 0 when the
  // file or the field is missing.
  std::string status = ReadWholeFile("/proc/" + std::to_string(pid) + "/status").value_or("");
  std::size_t at = status.find(field);
  if (at == std::string::npos) return 0;
  return double(std::atoll(status.c_str() + at + std::strlen(field) + 1)) / 1024.0;
}

// Makes VmHWM start again from the current resident size (Linux's
// /proc/PID/clear_refs, "5").
void ResetPeakMemory(pid_t pid) {
  // Writing 5 to the process's clear_refs resets its peak resident size; a failure is only
  // reported, so the next peak may still include earlier work.
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), O_WRONLY));
  if (!fd.Valid() || ::write(fd.Get(), "5", 1) != 1) std::fprintf(stderr, "(the peak memory could not be reset)\n");
}

// Runs the cloud program from a copy in its own temporary app folder, with its data in that same
// folder. port is set before the constructor body runs, because members are initialised in
// declaration order.
struct Service {
  test::TempDir dir;
  std::unique_ptr<test::EngineProcess> process;
  int port = test::FreePort();
  // On SQLite and files, or in PostgreSQL at `database`.
  explicit Service(const std::string &database = {}) {
    fs::create_directories(dir.Path() / "app");
    fs::copy_file(fs::path(ZAVORA_APP_DIR) / "zavora-cloud", dir.Path() / "app" / "zavora-cloud");
    test::EngineProcess::Options options;
    options.executable = dir.Path() / "app" / "zavora-cloud";
    // The room queue is set to 100,000, above the 10,000 actions BenchRooms queues into one room.
    options.args = {"serve", "--data", (dir.Path() / "data").string(), "--listen", "127.0.0.1:" + std::to_string(port),
                    "--room-queue", "100000"};
    if (!database.empty()) options.args.insert(options.args.end(), {"--database", database});
    options.headless_line = false;
    options.port = port;
    process = std::make_unique<test::EngineProcess>(options);
    if (!process->Start()) std::fprintf(stderr, "zavora-cloud did not start\n");
  }
  std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// A state document of about the shipped catalogue's size (5.75 MB).
std::string StateDocument() {
  json::array stations;
  // Grows the array to exactly 30,000 stations of five short string fields, serialised once into
  // one JSON text.
  for (int i = 0; stations.size() < 30000; ++i)
    stations.push_back(json::object{{"id", "st_" + std::to_string(i)},
                                    {"name", "Station number " + std::to_string(i)},
                                    {"url", "https://stream.example/" + std::to_string(i) + "/live.mp3"},
                                    {"tags", "news,music,talk"},
                                    {"country", "KE"}});
  return ToJson(json::object{{"favorites", json::array{"st_1", "st_2"}}, {"stations", std::move(stations)}});
}

void BenchPushes(Service &service) {
  const std::string state = StateDocument();
  // The peak is reset once before all six rounds, so the VmHWM printed at the end is the largest
  // over every round.
  ResetPeakMemory(service.process->Pid());
  for (bool gzip : {false, true}) {
    for (int clients : {1, 8, 32}) {
      std::vector<std::string> bodies;
      for (int c = 0; c < clients; ++c) {
        // Clients share four rooms (BENCH-0 to BENCH-3, by c modulo 4), but each has its own
        // machine id; the state is spliced in as raw JSON, and for gzip each body is compressed
        // once, before timing starts.
        std::string body = "{\"room_code\":\"BENCH-" + std::to_string(c % 4) +
                           "\",\"passkey\":\"bench pass\",\"machine_id\":\"ZVM-" + std::to_string(c) +
                           "\",\"consume_queue\":true,\"state\":" + state + "}";
        bodies.push_back(gzip ? Gzip(body) : body);
      }
      const test::Headers headers =
          gzip ? test::Headers{{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}
               : test::Headers{{"Content-Type", "application/json"}};
      std::atomic<int> done{0}, failed{0};
      const auto start = Clock::now();
      std::vector<std::thread> threads;
      for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
          // Each client posts back to back until 4 s have passed; the rate divides by the time
          // after all threads joined, which includes requests that ran past 4 s.
          while (Seconds(start) < 4.0) {
            if (test::Post(service.Url("/api/suite/zavora-radio/cloud-sync/push"), bodies[c], headers).status == 200) ++done;
            else ++failed;
          }
        });
      for (auto &thread : threads) thread.join();
      std::printf("push %-5s %2d clients: %7.1f pushes/s (%zu bytes on the wire each, %d failed), "
                  "service memory %.0f MiB\n",
                  gzip ? "gzip" : "plain", clients, done / Seconds(start), bodies[0].size(), failed.load(),
                  MemoryMiB(service.process->Pid(), "VmRSS:"));
    }
  }
  std::printf("service memory peak during the pushes: %.0f MiB\n", MemoryMiB(service.process->Pid(), "VmHWM:"));
}

void BenchUpload(Service &service) {
  const std::size_t size = 200u << 20;
  // Doubles the 1 MiB block from RandomBytes up to 200 MiB: 1, 2, 4 and so on to 128 MiB, then a
  // last 72 MiB piece capped by size - archive.size().
  std::string archive = RandomBytes(1 << 20);
  while (archive.size() < size) archive += archive.substr(0, std::min(archive.size(), size - archive.size()));
  // The probe is written in 1 MiB writes and fsynced in the service's data folder, giving the
  // disk's rate for the same bytes; a failed write ends the loop early.
  const fs::path probe = service.dir.Path() / "data" / "dd-probe";
  auto start = Clock::now();
  {
    UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    for (std::size_t at = 0; at < archive.size(); at += 1 << 20)
      if (::write(fd.Get(), archive.data() + at, std::min<std::size_t>(1 << 20, archive.size() - at)) < 0) break;
    ::fsync(fd.Get());
  }
  const double dd_seconds = Seconds(start);
  fs::remove(probe);

  // The peak so far (the pushes') is not the upload's: the kernel starts
  // counting the peak afresh from here.
  ResetPeakMemory(service.process->Pid());
  const double idle = MemoryMiB(service.process->Pid(), "VmRSS:");
  // The archive travels as Base64 inside a JSON body, about 267 MiB for 200 MiB; the printed ratio
  // is disk time over upload time, so 1.0 means the upload matched the raw write.
  std::string body = "{\"email\":\"bench@example.com\",\"machine_id\":\"M\",\"vault_proof\":\"" + Sha256Hex("bench") +
                     "\",\"filename\":\"bench.zvrbkp\",\"backup_base64\":\"";
  AppendBase64(body, archive);
  body += "\"}";
  start = Clock::now();
  test::HttpResult result = test::Post(service.Url("/api/suite/zavora-radio/cloud-backup/upload"), body);
  const double upload_seconds = Seconds(start);
  const double peak = MemoryMiB(service.process->Pid(), "VmHWM:");
  std::printf("upload 200 MiB: %.2f s (%.0f MiB/s), writing the same bytes with fsync: %.2f s (%.0f MiB/s); ratio %.2f "
              "(goal >= 0.7), status %ld\n",
              upload_seconds, 200 / upload_seconds, dd_seconds, 200 / dd_seconds, dd_seconds / upload_seconds,
              result.status);
  std::printf("service memory: %.0f MiB idle, %.0f MiB peak, %.0f MiB above idle (goal < 64)\n", idle, peak,
              peak - idle);
}

void BenchRooms(Service &service) {
  // Each new room costs a slow hash of its passkey (scrypt): shops joining
  // at once are 8 clients here.
  auto start = Clock::now();
  // Eight threads draw room numbers from the shared counter until it passes 999, so each of rooms
  // 0 to 999 is pushed once, with an empty state and consume_queue false.
  std::atomic<int> next{0}, created{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      for (int room = next++; room < 1000; room = next++)
        if (test::Post(service.Url("/api/suite/zavora-radio/cloud-sync/push"),
                       "{\"room_code\":\"ROOM-" + std::to_string(room) +
                           "\",\"passkey\":\"room pass\",\"machine_id\":\"M\",\"consume_queue\":false,\"state\":{}}")
                .status == 200)
          ++created;
    });
  for (auto &client : clients) client.join();
  std::printf("1,000 rooms created by 8 clients: %.2f s (%d created)\n", Seconds(start), created.load());
  const std::string action = R"({"path":"/api/settings","body":{"volume":0.5}})";
  std::string actions = "[" + action;
  for (int i = 1; i < 50; ++i) actions += "," + action;
  actions += "]";
  start = Clock::now();
  // 200 calls of 50 identical actions queue 10,000 entries in ROOM-7; the push after them sets
  // consume_queue true and counts the queued_actions array in its answer, 0 if that array is
  // absent.
  for (int call = 0; call < 200; ++call)
    test::Post(service.Url("/api/rooms/ROOM-7/actions"), "{\"passkey\":\"room pass\",\"actions\":" + actions + "}");
  std::printf("10,000 actions queued in one room (200 calls of 50): %.2f s\n", Seconds(start));
  start = Clock::now();
  test::HttpResult taken = test::Post(service.Url("/api/suite/zavora-radio/cloud-sync/push"),
                                      "{\"room_code\":\"ROOM-7\",\"passkey\":\"room pass\",\"machine_id\":\"M\","
                                      "\"consume_queue\":true,\"state\":{}}");
  json::object answer = ParseObjectOrEmpty(taken.body);
  std::printf("one push took %zu queued actions: %.3f s\n",
              JsonArray(answer, "queued_actions") ? JsonArray(answer, "queued_actions")->size() : 0, Seconds(start));
}

}  // namespace

// `bench_cloud upload`, `bench_cloud push` and `bench_cloud rooms` run one
// part alone; `bench_cloud upload postgresql` (or push, rooms) runs it with
// the service's records and archive bytes in a throwaway PostgreSQL cluster
// that syncs to disk.
int main(int argc, char **argv) {
  // Line buffering makes each figure appear as soon as its line is printed, even when output goes
  // to a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come
  const std::string_view part = argc > 1 ? argv[1] : "";
  std::unique_ptr<test::PgCluster> cluster;
  std::string database;
  // A second argument of postgresql points the service at a new database in a throwaway cluster;
  // without it the service runs on its own storage.
  if (argc > 2 && std::string_view(argv[2]) == "postgresql") {
    if (!test::PgCluster::Available()) {
      std::printf("PostgreSQL (pg_ctl) is not installed: nothing to measure\n");
      return 0;
    }
    cluster = std::make_unique<test::PgCluster>(test::FreePort(), true);
    if (!cluster->Started()) {
      std::fprintf(stderr, "the cluster did not start:\n%s\n", cluster->Log().c_str());
      return 1;
    }
    database = cluster->NewDatabase();
    std::printf("PostgreSQL with fsync\n");
  }
  Service service(database);
  if (part == "upload") BenchUpload(service);
  if (part == "push") BenchPushes(service);
  if (part == "rooms") BenchRooms(service);
  // A named part runs alone; with no argument all three run on one service: rooms first, then
  // pushes, then the upload, which resets the peak so that the pushes' peak is left out.
  if (!part.empty()) return 0;
  BenchRooms(service);
  BenchPushes(service);
  BenchUpload(service);
  return 0;
}
