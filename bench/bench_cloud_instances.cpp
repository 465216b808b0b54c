// zavora-cloud on PostgreSQL: pushes per second of the shipped state (gzip)
// through nginx with one instance and with two on one throwaway cluster;
// the upload of a 200 MiB archive into PostgreSQL beside SQLite + files,
// with each instance's peak memory above idle. Prints figures; no pass or
// fail. Needs PostgreSQL (pg_ctl) and nginx.
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "outside/Deflate.hpp"
#include "support/CloudProcesses.hpp"
#include "support/PgCluster.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

using namespace zavora;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double MemoryMiB(pid_t pid, const char *field) {
  std::string status = ReadWholeFile("/proc/" + std::to_string(pid) + "/status").value_or("");
  std::size_t at = status.find(field);
  if (at == std::string::npos) return 0;
  return double(std::atoll(status.c_str() + at + std::strlen(field) + 1)) / 1024.0;
}

// CPU seconds (user and system) a process has used so far.
double CpuSeconds(pid_t pid) {
  std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::vector<std::string> fields;
  for (std::size_t i = at + 2; i < stat.size();) {
    std::size_t space = stat.find(' ', i);
    fields.push_back(stat.substr(i, space - i));
    if (space == std::string::npos) break;
    i = space + 1;
  }
  if (fields.size() < 13) return 0;
  return double(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

// The state an engine pushes: its favourites beside the shipped catalogue.
std::string ShippedState(const std::string &favorite) {
  static const std::string seed =
      ReadWholeFile(std::filesystem::path(ZAVORA_APP_DIR) / "ui" / "stations_seed.json").value_or("[]");
  return "{\"favorites\":[\"" + favorite + "\",\"st_2\"],\"stations\":" + seed + "}";
}

// 32 engines push to 8 rooms for 8 s. With `changing`, each engine's
// pushes alternate between two states, so that every push writes its state
// (the worst case); else each pushes the same state again (a shop whose
// state did not change since its last push, the common case).
void BenchPushes(test::PgCluster &cluster, int instances, bool changing) {
  const std::string url = cluster.NewDatabase();
  const std::size_t name_at = url.find("@/") + 2;
  const std::string database = url.substr(name_at, url.find('?') - name_at);
  std::vector<std::unique_ptr<test::Instance>> running;
  std::vector<int> ports;
  for (int i = 0; i < instances; ++i) {
    running.push_back(std::make_unique<test::Instance>(url, std::vector<std::string>{"--behind-proxy", "yes"}));
    if (!running.back()->Start()) std::fprintf(stderr, "an instance did not start\n");
    ports.push_back(running.back()->Port());
  }
  test::Nginx nginx(ports, 2);
  if (!nginx.Start()) std::fprintf(stderr, "nginx did not start\n");
  constexpr int kClients = 32;
  std::vector<std::string> bodies;  // two per client
  std::size_t state_bytes = 0;
  for (int c = 0; c < kClients; ++c)
    for (const char *favorite : {"st_1", "st_9"}) {
      const std::string state = ShippedState(changing ? favorite : "st_1");
      state_bytes = state.size();
      bodies.push_back(Gzip("{\"room_code\":\"BENCH-" + std::to_string(c % 8) + "\",\"passkey\":\"bench pass\","
                            "\"machine_id\":\"ZVM-" + std::to_string(c) + "\",\"consume_queue\":true,\"state\":" +
                            state + "}"));
    }
  const test::Headers headers{{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}};
  for (int c = 0; c < 8; ++c)  // rooms made (and their passkeys hashed) before the clock starts
    test::Post(nginx.Url("/api/suite/zavora-radio/cloud-sync/push"), bodies[std::size_t(2 * c)], headers);
  std::atomic<int> done{0}, failed{0};
  const std::string wal_before = cluster.PsqlValue(database, "SELECT pg_current_wal_lsn()");
  double cpu_before = 0;
  for (auto &instance : running) cpu_before += CpuSeconds(instance->Pid());
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      for (std::size_t n = 0; Seconds(start) < 8.0; ++n) {
        if (test::Post(nginx.Url("/api/suite/zavora-radio/cloud-sync/push"), bodies[std::size_t(2 * c) + n % 2],
                       headers)
                .status == 200)
          ++done;
        else
          ++failed;
      }
    });
  for (auto &thread : threads) thread.join();
  const double elapsed = Seconds(start);
  double cpu = -cpu_before;
  for (auto &instance : running) cpu += CpuSeconds(instance->Pid());
  std::printf("push gzip through nginx, %s state, %d instance(s), %d clients: %7.1f pushes/s (%zu bytes each on "
              "the wire, %zu bytes of state, %d failed)\n",
              changing ? "a new" : "the same", instances, kClients, done / elapsed, bodies[0].size(), state_bytes,
              failed.load());
  std::printf("  the instances' CPU: %.1f ms per push, %.2f cores busy\n", 1000 * cpu / std::max(1, done.load()),
              cpu / elapsed);
  std::printf("  a member's state as PostgreSQL keeps it (lz4): %s bytes; WAL written per push: %s bytes\n",
              cluster.PsqlValue(database, "SELECT avg(pg_column_size(state))::bigint FROM room_states").c_str(),
              cluster.PsqlValue(database, "SELECT ((pg_current_wal_lsn() - '" + wal_before + "')::bigint / " +
                                              std::to_string(std::max(1, done.load())) + ")")
                  .c_str());
}

void BenchUpload(const std::string &database, const char *label) {
  test::Instance instance(database);
  if (!instance.Start()) std::fprintf(stderr, "the instance did not start\n");
  const std::size_t size = 200u << 20;
  std::string archive = RandomBytes(1 << 20);
  while (archive.size() < size) archive += archive.substr(0, std::min(archive.size(), size - archive.size()));
  std::string body = "{\"email\":\"bench@example.com\",\"vault_proof\":\"" + Sha256Hex("bench") +
                     "\",\"filename\":\"bench.zvrbkp\",\"backup_base64\":\"";
  AppendBase64(body, archive);
  body += "\"}";
  archive.clear();
  archive.shrink_to_fit();
  // The first upload pays the proof's hash; the second is measured.
  test::Post(instance.Url("/api/suite/zavora-radio/cloud-backup/upload"),
             "{\"email\":\"bench@example.com\",\"vault_proof\":\"" + Sha256Hex("bench") + "\",\"backup_base64\":\"AAAA\"}");
  const double idle = MemoryMiB(instance.Pid(), "VmRSS:");
  const auto start = Clock::now();
  test::HttpResult result = test::Post(instance.Url("/api/suite/zavora-radio/cloud-backup/upload"), body);
  const double seconds = Seconds(start);
  const double peak = MemoryMiB(instance.Pid(), "VmHWM:");
  std::printf("upload 200 MiB into %-22s %.2f s (%.0f MiB/s), status %ld; memory %.0f MiB idle, %.0f MiB peak, "
              "%.0f MiB above idle (goal < 64)\n",
              label, seconds, 200 / seconds, result.status, idle, peak, peak - idle);
}

}  // namespace

// `bench_cloud_instances nosync` runs PostgreSQL without fsync, to tell the
// disk's share of the figures from the rest.
int main(int argc, char **argv) {
  const bool durable = !(argc > 1 && std::string_view(argv[1]) == "nosync");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!test::PgCluster::Available()) {
    std::printf("PostgreSQL (pg_ctl) is not installed: nothing to measure\n");
    return 0;
  }
  test::PgCluster cluster(test::FreePort(), durable);
  std::printf("PostgreSQL %s fsync\n", durable ? "with" : "without");
  if (!cluster.Started()) {
    std::fprintf(stderr, "the cluster did not start:\n%s\n", cluster.Log().c_str());
    return 1;
  }
  for (bool changing : {false, true})
    for (int instances : {1, 2}) BenchPushes(cluster, instances, changing);
  BenchUpload("", "SQLite + files:");
  BenchUpload(cluster.NewDatabase(), "PostgreSQL:");
  return 0;
}
