/*
 * Starts zavora-cloud server processes and an nginx balancer in front of them for tests and
 * benchmarks. An Instance copies the built program and its cloud-ui folder into a temporary folder
 * and picks a free port. Its Start launches the serve command through EngineProcess and then polls
 * the health route. Run and AdminToken call the program's other commands through the shell,
 * capturing their output in a file. Nginx writes a config that lists each instance port as an
 * upstream and runs nginx in the foreground with its own prefix, so EngineProcess owns its
 * lifetime.
 */
#pragma once

// zavora-cloud processes for tests and benchmarks: one instance in a
// temporary folder of its own (SQLite, or PostgreSQL given a database),
// and nginx in front of several (round robin, a config of its own).
#include "common/Files.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zavora::test {

// One zavora-cloud process with a data folder of its own.
class Instance {
 public:
  // The port is chosen here rather than in Start, so Url works before the first start and a
  // restart reuses the same port. The copy_file call throws if the copy already exists, which
  // cannot happen in a fresh TempDir.
  Instance(std::string database, std::vector<std::string> extra = {}) : database_(std::move(database)) {
    port_ = FreePort();
    std::filesystem::create_directories(dir_.Path() / "app");
    std::filesystem::copy_file(std::filesystem::path(ZAVORA_APP_DIR) / "zavora-cloud", Exe());
    std::filesystem::copy(std::filesystem::path(ZAVORA_APP_DIR) / "cloud-ui", dir_.Path() / "app" / "cloud-ui", std::filesystem::copy_options::recursive);
    extra_ = std::move(extra);
  }
  std::filesystem::path Exe() const { return dir_.Path() / "app" / "zavora-cloud"; }
  std::filesystem::path Data() const { return dir_.Path() / "data"; }
  int Port() const { return port_; }
  std::string Url(const std::string &path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  bool Start() {
    EngineProcess::Options options;
    options.executable = Exe();
    options.args = {"serve", "--data", Data().string(), "--listen", "127.0.0.1:" + std::to_string(port_)};
    // --database is passed only when a database was given; extra arguments always come last.
    if (!database_.empty()) options.args.insert(options.args.end(), {"--database", database_});
    options.args.insert(options.args.end(), extra_.begin(), extra_.end());
    // With no headless line to wait for, EngineProcess::Start returns as soon as the port accepts
    // connections.
    options.headless_line = false;
    options.port = port_;
    process_ = std::make_unique<EngineProcess>(options);
    // Returns true only when the process starts and the health route answers 200 within 10 s.
    return process_->Start() && Healthy();
  }
  void Kill() { process_->Kill(); }
  // Returns -1 before the first Start.
  pid_t Pid() const { return process_ ? process_->Pid() : -1; }
  int Stop() { return process_->Stop(); }
  std::string Output() { return process_ ? process_->Output() : ""; }

  // Runs a command of the program: its output; `exit` gets the status.
  std::string Run(const std::string &arguments, int *exit = nullptr) {
    const std::filesystem::path out = dir_.Path() / "command.out";
    // Both output streams go to command.out, which each call overwrites.
    const std::string command = Exe().string() + " " + arguments + " > " + out.string() + " 2>&1";
    // On Linux this is the raw wait status from std::system, so an exit code of 1 reads as 256.
    int status = std::system(command.c_str());
    if (exit) *exit = status;
    return ReadWholeFile(out).value_or("");
  }
  std::string AdminToken() {
    // The database string is wrapped in single quotes for the shell.
    std::string printed = Run("admin-token --data " + Data().string() +
                              (database_.empty() ? "" : " --database '" + database_ + "'"));
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    // The token is the last printed line. After trailing newlines are stripped, rfind returns npos
    // when there is only one line, and npos + 1 wraps to 0, so the whole output is returned.
    return printed.substr(printed.rfind('\n') + 1);
  }

 private:
  bool Healthy() {
    return WaitFor([&] { return Get(Url("/api/health")).status == 200; }, std::chrono::seconds(10));
  }

  TempDir dir_;
  std::string database_;
  std::vector<std::string> extra_;
  int port_ = 0;
  std::unique_ptr<EngineProcess> process_;
};

// nginx in front of the instances, round robin, with a config of the test's own.
class Nginx {
 public:
  // Each instance port becomes one upstream server. max_fails=0 turns off nginx's failure
  // counting, and proxy_next_upstream retries another instance on an error or timeout. All temp
  // paths, the pid file and the error log live in the test's folder. HTTP/1.1 with an empty
  // Connection header lets the upstream keepalive pool reuse connections.
  explicit Nginx(const std::vector<int> &ports, int workers = 1) : port_(FreePort()) {
    std::string upstream;
    for (int port : ports) upstream += "    server 127.0.0.1:" + std::to_string(port) + " max_fails=0;\n";
    const std::filesystem::path conf = dir_.Path() / "nginx.conf";
    std::ofstream(conf) << "worker_processes " << workers << ";\ndaemon off;\nmaster_process on;\n"
                        << "pid " << (dir_.Path() / "nginx.pid").string() << ";\n"
                        << "error_log " << (dir_.Path() / "error.log").string() << ";\n"
                        << "events { worker_connections 1024; }\n"
                        << "http {\n  access_log off;\n"
                        << "  client_body_temp_path " << dir_.Path().string() << "/body;\n"
                        << "  proxy_temp_path " << dir_.Path().string() << "/proxy;\n"
                        << "  fastcgi_temp_path " << dir_.Path().string() << "/fastcgi;\n"
                        << "  uwsgi_temp_path " << dir_.Path().string() << "/uwsgi;\n"
                        << "  scgi_temp_path " << dir_.Path().string() << "/scgi;\n"
                        << "  upstream cloud {\n" << upstream << "    keepalive 16;\n  }\n"
                        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                        << "    client_max_body_size 600m;\n"
                        << "    location / {\n      proxy_pass http://cloud;\n"
                        << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
                        << "      proxy_set_header Host $http_host;\n"
                        << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
                        << "      proxy_request_buffering off;\n      proxy_buffering off;\n"
                        << "      proxy_read_timeout 120s;\n"
                        << "      proxy_next_upstream error timeout;\n    }\n  }\n}\n";
    EngineProcess::Options options;
    options.executable = "/usr/sbin/nginx";
    options.args = {"-c", conf.string(), "-p", dir_.Path().string()};
    options.headless_line = false;
    options.port = port_;
    process_ = std::make_unique<EngineProcess>(options);
  }
  // Waits only until nginx accepts connections, with no health check behind it.
  bool Start() { return process_->Start(); }
  std::string Url(const std::string &path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ErrorLog() const { return ReadWholeFile(dir_.Path() / "error.log").value_or(""); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<EngineProcess> process_;
};


}  // namespace zavora::test
