// zavora-cloud: the maker's service (cloud backup vaults, team sync rooms,
// the update channel and the support desk) as one program with its data in
// one folder. See CloudCommandLine.hpp for the commands.
#include "cloud/CloudCommandLine.hpp"
#include "cloud/CloudMigration.hpp"
#include "cloud/CloudServer.hpp"
#include "cloud/PgCloudStore.hpp"
#include "cloud/SqliteCloudStore.hpp"
#include "common/Text.hpp"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>

namespace {

using namespace zavora;
using namespace zavora::cloud;

constexpr const char *kDatabaseFile = "cloud.db";

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

std::filesystem::path PrepareDataFolder(const std::string &dir) {
  std::filesystem::path data = std::filesystem::absolute(dir);
  if (!CreatePrivateFolder(data)) throw FileError("Could not create the data folder " + data.string() + ".");
  return data;
}

// PostgreSQL when the command line or the environment names a database,
// else SQLite in the data folder.
std::unique_ptr<CloudStore> OpenStore(const CommandLine &line, const std::filesystem::path &data) {
  if (!line.database.empty()) return std::make_unique<PgCloudStore>(line.database);
  return std::make_unique<SqliteCloudStore>(data / kDatabaseFile);
}

CloudSettings SettingsFrom(const CommandLine &line, const std::filesystem::path &data) {
  CloudSettings settings;
  settings.data_dir = data;
  if (line.vault_bytes) settings.vault_bytes = *line.vault_bytes;
  if (line.vault_archives) settings.vault_archives = *line.vault_archives;
  if (line.upload_body_bytes) settings.upload_body_bytes = *line.upload_body_bytes;
  if (line.room_queue) settings.room_queue_cap = *line.room_queue;
  settings.behind_proxy = line.behind_proxy;
  return settings;
}

int Serve(const CommandLine &line) {
  const std::filesystem::path data = PrepareDataFolder(line.data_dir);
  std::unique_ptr<CloudStore> opened = OpenStore(line, data);
  CloudStore &store = *opened;
  CloudContext context(store, SettingsFrom(line, data));

  // An upload stopped by a kill leaves a temporary or a file without its
  // record: neither is listed, and neither is kept. (With the bytes in
  // PostgreSQL the folder holds nothing that is kept.)
  std::set<std::string, std::less<>> listed;
  if (!store.KeepsBytes())
    for (std::string &id : store.AllArchiveIds()) listed.insert(std::move(id));
  if (std::size_t removed = context.Archives().Sweep(listed))
    std::cerr << "[ZavoraCloud] removed " << removed << " unfinished archive file(s)\n";

  // SIGTERM and SIGINT are taken by sigwait below: blocked here, before the
  // server's threads start, so that every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();
  // A push or an upload's pieces hold blocks of several MB for a moment, on
  // whichever connection thread: with a fixed threshold such blocks are
  // mapped and given back when freed, instead of staying in the arenas of
  // dozens of threads, and few arenas keep what small blocks leave behind
  // from growing with the number of threads.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 4);

  CloudServer server(context, line.public_url, ExecutableFolder() / "cloud-ui");
  if (!server.Start(line.port, line.host != "0.0.0.0")) {
    std::cerr << "[ZavoraCloud] could not listen at " << line.host << ":" << line.port << "\n";
    return 1;
  }
  std::cout << "[ZavoraCloud] listening at http://" << line.host << ":" << line.port << "/" << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  std::cerr << "[ZavoraCloud] stopping\n";
  server.Stop();  // requests in flight finish first
  store.Checkpoint();
  return 0;
}

int AdminToken(const CommandLine &line) {
  const std::filesystem::path data = PrepareDataFolder(line.data_dir);
  std::unique_ptr<CloudStore> opened = OpenStore(line, data);
  CloudStore &store = *opened;
  const std::string token = NewAdminToken();
  store.AddAdminToken(AdminTokenHash(token), std::time(nullptr));
  std::cout << "A new operator token for the console at /admin and the API under /api/admin/.\n"
               "It is shown this once; the service keeps only its hash:\n"
            << token << std::endl;
  return 0;
}

int Release(const CommandLine &line) {
  const std::filesystem::path data = PrepareDataFolder(line.data_dir);
  std::unique_ptr<CloudStore> opened = OpenStore(line, data);
  CloudStore &store = *opened;
  CloudContext context(store, SettingsFrom(line, data));
  PublishRequest request;
  request.slug = line.app;
  request.channel = line.channel;
  request.version = line.version;
  request.notes = line.notes;
  request.exe = line.exe;
  request.shell = line.shell;
  request.key = line.key;
  ReleaseRecord release = Publish(context, request);
  std::cout << "Published " << release.slug << " " << release.version << " on " << release.channel << " ("
            << release.exe_size << " bytes, SHA-256 " << release.exe_sha256 << ")" << std::endl;
  return 0;
}

int Migrate(const CommandLine &line) {
  const std::filesystem::path from = std::filesystem::absolute(line.from_sqlite);
  PgCloudStore target(line.database);
  MigrationCounts counts = MigrateFromSqlite(from, from / kDatabaseFile, target);
  std::cout << "Copied " << counts.vaults << " vault(s), " << counts.archives << " archive(s), " << counts.rooms
            << " room(s), " << counts.actions << " queued action(s), " << counts.releases << " release(s) and "
            << counts.tickets << " ticket(s) into PostgreSQL." << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  umask(077);  // every file the service writes is its account's alone
  std::vector<std::string> args(argv + 1, argv + argc);
  ParsedCommandLine parsed = ParseCommandLine(args, [](const char *name) {
    const char *value = std::getenv(name);
    return std::string(value ? value : "");
  });
  if (!parsed.line) {
    std::cerr << "zavora-cloud: " << parsed.error << "\n" << kUsage;
    return 2;
  }
  const CommandLine &line = *parsed.line;
  try {
    if (line.command == "serve") return Serve(line);
    if (line.command == "admin-token") return AdminToken(line);
    if (line.command == "release") return Release(line);
    if (line.command == "migrate") return Migrate(line);
    std::cout << kUsage;
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "zavora-cloud: " << error.what() << "\n";
    return 1;
  }
}
