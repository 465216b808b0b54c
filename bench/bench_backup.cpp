// Backups: sealing and opening speed beside the SHA-256 rate that bounds the
// keystream, and a whole backup run and restore of a data folder holding the
// shipped 21,856-station catalogue, with the station store open throughout.
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "outside/Crypto.hpp"
#include "store/TRadioDB.hpp"
#include "backup/BackupCipher.hpp"
#include "suite/SuiteCore.hpp"
#include "backup/TZavoraBackups.hpp"
#include "suite/TZavoraNotifications.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

using namespace zavora;
namespace fs = std::filesystem;

namespace {

// The fastest of `runs` runs, in ms: on a shared machine the least disturbed
// run is the one that shows what the code costs.
double BestMs(int runs, const std::function<void()> &work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

double Seconds(const std::function<void()> &work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory of this process since the last reset, in MiB
// (VmHWM of /proc/self/status; writing 5 to clear_refs resets it).
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemoryMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
double MemoryMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void Cipher() {
  const size_t size = 20u << 20;
  std::string plaintext(size, '\0');
  for (size_t i = 0; i < size; ++i) plaintext[i] = char("{\"name\":\"Radio\",\"url\":\"http://x\"}"[i % 33]);
  const double mb = double(size) / 1e6;

  std::printf("Sealed archives, %zu MB plaintext (best of 7 runs; SHA-256 and keystream in turns, 11 each)\n",
              size >> 20);
  // The limit and the keystream are timed in turns, so that a busy spell of
  // the shared machine weighs on both alike.
  BackupKeys keys = DeriveBackupKeys("bench pass", std::string(16, 's'));
  std::string data = plaintext;
  const std::string iv(16, 'i');
  double sha = 1e300, keystream = 1e300;
  for (int turn = 0; turn < 11; ++turn) {
    sha = std::min(sha, BestMs(1, [&] { Sha256(plaintext); }));
    keystream = std::min(keystream, BestMs(1, [&] { ApplyBackupKeystream(keys.encryption, iv, data); }));
  }
  // One compression per 64-byte block of a long message; the keystream
  // needs two per 32-byte block (a 56-byte message plus its padding).
  double compressions_per_s = double(size) / 64.0 / (sha / 1000.0);
  double limit = compressions_per_s / 2.0 * 32.0 / 1e6;
  std::printf("  %-44s %8.1f MB/s (%.1f M compressions/s)\n", "SHA-256 of the plaintext", mb / (sha / 1000.0),
              compressions_per_s / 1e6);
  std::printf("  %-44s %8.1f MB/s\n", "keystream limit at two compressions a block", limit);
  std::printf("  %-44s %8.1f MB/s (%.0f%% of the limit)\n", "keystream alone", mb / (keystream / 1000.0),
              100.0 * mb / (keystream / 1000.0) / limit);
  double derive = BestMs(21, [&] { DeriveBackupKeys("bench pass", std::string(16, 's')); });
  std::printf("  %-44s %8.2f ms\n", "key derivation (4097 digests)", derive);

  std::string container;
  double seal = BestMs(7, [&] { container = SealBackup(plaintext, "bench pass"); });
  std::printf("  %-44s %8.1f MB/s (%.0f ms)\n", "seal (keystream, HMAC, Base64)", mb / (seal / 1000.0), seal);
  double open = BestMs(7, [&] {
    if (!OpenBackup(container, "bench pass").ok) std::printf("  open failed\n");
  });
  std::printf("  %-44s %8.1f MB/s (%.0f ms)\n", "open (Base64, HMAC, keystream)", mb / (open / 1000.0), open);
}

void RunAndRestore() {
  test::TempDir dir;
  fs::path app = dir.Path() / "app";
  fs::create_directories(app / "ui");
  fs::copy_file(fs::path(ZAVORA_SOURCE_DIR) / "ui" / "stations_seed.json", app / "ui" / "stations_seed.json");
  auto store = std::make_unique<TRadioDB>(app / "data" / "zavora_radio.sqlite3", app);
  store->PutSection("favorites", "[\"st_ke_001\"]");
  std::uintmax_t database_size = fs::file_size(app / "data" / "zavora_radio.sqlite3");

  SuiteCore core("zavora-radio", "Zavora Radio: Live FM & World", app, 19029);
  WriteFileAtomically(core.DataDir() / "zavora_integrations.json", "{\"notificationsEnabled\":false}");
  TZavoraNotifications notifications(core);
  TZavoraBackups::Options options;
  options.key_folder = dir.Path() / "keys";
  options.cloud_base = "http://127.0.0.1:9";
  TZavoraBackups backups(core, notifications, options);

  std::printf("Backup run and restore, catalogue of 21,856 stations in the store (%.1f MB database)\n",
              double(database_size) / 1e6);
  const double base = MemoryMiB();
  TZavoraBackups::RunRequest run;
  run.passphrase = "bench pass";
  TZavoraBackups::Answer answer;
  ResetPeakMemory();
  double run_s = Seconds([&] { answer = backups.RunBackup(run); });
  double run_peak = PeakMemoryMiB();
  json::object result = ParseObjectOrEmpty(answer.body);
  std::printf("  %-44s %8.2f s, peak %.0f MiB (+%.0f MiB), archive %.1f MB\n", "backup run (pack, seal, write)", run_s,
              run_peak, run_peak - base, double(JsonInt(result, "sizeBytes")) / 1e6);

  store->PutSection("favorites", "[]");
  json::object body{{"filePath", JsonString(result, "localPath")}, {"passphrase", "bench pass"}};
  ResetPeakMemory();
  double restore_s = Seconds([&] { answer = backups.Restore(body); });
  double restore_peak = PeakMemoryMiB();
  std::printf("  %-44s %8.2f s, peak %.0f MiB (+%.0f MiB), status %d\n", "restore (open, verify, merge)", restore_s,
              restore_peak, restore_peak - base, answer.status);
  if (store->GetSection("favorites", "") != "[\"st_ke_001\"]") std::printf("  restore did not bring the section back\n");
}

}  // namespace

int main() {
  // The run first, so that its peak memory is not the cipher figures' heap.
  RunAndRestore();
  Cipher();
  return 0;
}
