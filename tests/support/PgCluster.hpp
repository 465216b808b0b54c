#pragma once

// A throwaway PostgreSQL cluster for a test: initdb and pg_ctl in a
// temporary folder, listening on a Unix socket in that folder and a free
// loopback port, run as the postgres user when the test runs as root
// (PostgreSQL refuses to run as root). Stopped with "-m immediate" and
// removed when the object goes away.
//
// Available() is false only where no pg_ctl is installed
// (/usr/lib/postgresql/*/bin); tests skip then.
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zavora::test {

class PgCluster {
 public:
  // The folder of PostgreSQL's programs, or empty when none is installed.
  static std::filesystem::path BinDir() {
    std::error_code error;
    std::filesystem::path found;
    for (auto entry = std::filesystem::directory_iterator("/usr/lib/postgresql", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
      if (std::filesystem::exists(entry->path() / "bin" / "pg_ctl")) found = entry->path() / "bin";
    return found;
  }
  static bool Available() { return !BinDir().empty(); }

  // Starts the cluster; Started() tells whether it did (Log() says why not).
  // `durable` keeps PostgreSQL's fsync (for figures that compare with a
  // store that syncs); tests go without.
  explicit PgCluster(int port, bool durable = false) : port_(port), bin_(BinDir()) {
    if (bin_.empty()) return;
    data_ = dir_.Path() / "data";
    if (::geteuid() == 0) {
      struct passwd *user = ::getpwnam("postgres");
      if (!user || ::chown(dir_.Path().c_str(), user->pw_uid, user->pw_gid) != 0) return;
      as_user_ = "runuser -u postgres -- ";
    }
    if (Run(Bin("initdb") + " -D " + data_.string() + " -A trust -U postgres -E UTF8 --no-sync") != 0) return;
    // Small and quick: fsync off is fine for a cluster thrown away after the
    // test (a stop with "-m immediate" kills processes, not the machine, so
    // what reached the kernel stays); commits still wait for their WAL write,
    // so a crash loses no answered change. The connection limit leaves room
    // for several instances' pools.
    std::ofstream conf(data_ / "postgresql.conf", std::ios::app);
    conf << "\nmax_connections = 200\nshared_buffers = 32MB\n";
    if (!durable) conf << "fsync = off\nfull_page_writes = off\n";
    conf.close();
    started_ = Start();
  }
  PgCluster(const PgCluster &) = delete;
  PgCluster &operator=(const PgCluster &) = delete;
  ~PgCluster() { Stop(); }

  bool Started() const noexcept { return started_; }
  int Port() const noexcept { return port_; }
  std::string Log() const {
    std::ifstream in(dir_.Path() / "log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Starts a stopped cluster again (same data). True once it accepts.
  bool Start() {
    const std::string options = "-p " + std::to_string(port_) + " -k " + dir_.Path().string() +
                                " -c listen_addresses=127.0.0.1";
    running_ = Run(Bin("pg_ctl") + " -D " + data_.string() + " -o '" + options + "' -l " +
                   (dir_.Path() / "log").string() + " -w -t 60 start") == 0;
    return running_;
  }
  // Stops at once, as a crash would (no checkpoint).
  void Stop() {
    if (running_) Run(Bin("pg_ctl") + " -D " + data_.string() + " -m immediate -w stop");
    running_ = false;
  }

  // A new empty database: its libpq URI.
  std::string NewDatabase() {
    const std::string name = "zc_test_" + std::to_string(++databases_);
    Run(Bin("psql") + " -q -h " + dir_.Path().string() + " -p " + std::to_string(port_) +
        " -U postgres -d postgres -c 'CREATE DATABASE " + name + "'");
    return Url(name);
  }
  std::string Url(const std::string &database) const {
    return "postgresql://postgres@/" + database + "?host=" + dir_.Path().string() + "&port=" + std::to_string(port_);
  }
  // One value that a query on a database answers (psql's unaligned output).
  std::string PsqlValue(const std::string &database, const std::string &sql) {
    const std::filesystem::path out = dir_.Path() / "value.out";
    std::system((Bin("psql") + " -Atq -h " + dir_.Path().string() + " -p " + std::to_string(port_) +
                 " -U postgres -d " + database + " -c \"" + sql + "\" > " + out.string() + " 2>&1")
                    .c_str());
    std::ifstream in(out);
    std::string value;
    std::getline(in, value);
    return value;
  }
  // Runs SQL on a database with psql: its exit status.
  int Psql(const std::string &database, const std::string &sql) {
    return Run(Bin("psql") + " -q -h " + dir_.Path().string() + " -p " + std::to_string(port_) +
               " -U postgres -v ON_ERROR_STOP=1 -d " + database + " -c \"" + sql + "\"");
  }

 private:
  std::string Bin(const std::string &name) const { return as_user_ + (bin_ / name).string(); }
  int Run(const std::string &command) const {
    const std::string quiet = command + " >> " + (dir_.Path() / "commands.log").string() + " 2>&1";
    return std::system(quiet.c_str());
  }

  TempDir dir_;
  int port_;
  std::filesystem::path bin_;
  std::filesystem::path data_;
  std::string as_user_;
  bool started_ = false;
  bool running_ = false;
  int databases_ = 0;
};

// One cluster for the whole test program, started at its first use; nullptr
// where PostgreSQL is not installed.
inline PgCluster *SharedPgCluster() {
  static std::unique_ptr<PgCluster> cluster = [] {
    if (!PgCluster::Available()) return std::unique_ptr<PgCluster>();
    return std::make_unique<PgCluster>(FreePort());
  }();
  return cluster.get();
}

}  // namespace zavora::test
