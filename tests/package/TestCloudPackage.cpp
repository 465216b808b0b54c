// The zavora-cloud package, built from this build folder and unpacked into
// a temporary root; the service started from it as its systemd unit says,
// nginx in front with the package's TLS site and a certificate made here,
// and real engines syncing, backing up and updating through https.
#include "PackageBuild.hpp"
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> Words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string Unquoted(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// Replaces `from` in `text`, which must hold it: the shipped files keep the
// shape this test relies on.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << "\"" << from << "\" is gone from the shipped file";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The [Service] section of a unit file: each key with its values in order.
std::multimap<std::string, std::string> ServiceSection(const std::string &unit) {
  std::multimap<std::string, std::string> keys;
  std::istringstream in(unit);
  bool in_service = false;
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_service = line == "[Service]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (in_service && equals != std::string::npos) keys.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return keys;
}

std::string One(const std::multimap<std::string, std::string> &keys, const std::string &name) {
  EXPECT_EQ(1u, keys.count(name)) << name;
  auto found = keys.find(name);
  return found == keys.end() ? "" : found->second;
}

// What systemd would run for the unit's ExecStart=: the environment from
// Environment= (%S the state folder) and then EnvironmentFile= (a leading
// "-": may be missing), the command's words with "$NAME" replaced by the
// variable's words. Absolute paths of the unit are taken inside `root`.
// This runs the unit's command without systemd (the tests run where systemd
// is not PID 1 and as no particular user): what DynamicUser= and the
// sandboxing add is not exercised here.
struct UnitCommand {
  fs::path program;
  std::vector<std::string> args;
  Environment env;
};

UnitCommand CommandOfUnit(const std::multimap<std::string, std::string> &service, const fs::path &root,
                          const fs::path &state) {
  UnitCommand command;
  std::map<std::string, std::string> values;
  auto set = [&](const std::string &assignment) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) return;
    std::string value = Unquoted(assignment.substr(equals + 1));
    for (std::size_t at; (at = value.find("%S")) != std::string::npos;) value.replace(at, 2, state.string());
    values[assignment.substr(0, equals)] = value;
  };
  for (auto [key, value] = service.equal_range("Environment"); key != value; ++key) set(key->second);
  for (auto [key, value] = service.equal_range("EnvironmentFile"); key != value; ++key) {
    std::string path = key->second;
    const bool optional = !path.empty() && path[0] == '-';
    if (optional) path.erase(0, 1);
    std::optional<std::string> file = ReadWholeFile(root / fs::path(path).relative_path());
    EXPECT_TRUE(file || optional) << path;
    std::istringstream in(file.value_or(""));
    for (std::string line; std::getline(in, line);)
      if (!Trim(line).empty() && Trim(line)[0] != '#') set(Trim(line));
  }
  std::vector<std::string> words = Words(One(service, "ExecStart"));
  if (words.empty()) return command;
  command.program = root / fs::path(words[0]).relative_path();
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i][0] != '$') {
      command.args.push_back(words[i]);
      continue;
    }
    auto value = values.find(words[i].substr(1));
    if (value == values.end()) continue;  // an unset variable gives no word
    for (const std::string &word : Words(value->second)) command.args.push_back(word);
  }
  for (const auto &[name, value] : values) command.env.emplace_back(name, value);
  return command;
}

// Runs nginx on the test's own configuration: the package's site with the
// ports and the certificate of this test, everything else in `dir`; stopped
// by its process id.
class Nginx {
 public:
  Nginx(const fs::path &dir, const std::string &site) {
    const fs::path site_file = dir / "site.conf";
    WriteFileAtomically(site_file, site);
    const std::string d = dir.string();
    std::ostringstream conf;
    conf << "daemon off;\n"
         << "worker_processes 1;\n"
         // The temporary folders lie where only the test's own user may go.
         << (::geteuid() == 0 ? "user root;\n" : "") << "pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log " << d << "/access.log;\n"
         << "  client_body_temp_path " << d << "/client_body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  include " << site_file.string() << ";\n"
         << "}\n";
    WriteFileAtomically(dir / "nginx.conf", conf.str());
    dir_ = dir;
  }

  bool Start(const std::string &program, int port) {
    EngineProcess::Options options;
    options.executable = program;
    options.args = {"-p", dir_.string(), "-e", (dir_ / "error.log").string(), "-c", (dir_ / "nginx.conf").string()};
    options.headless_line = false;
    options.port = port;
    process_ = std::make_unique<EngineProcess>(options);
    return process_->Start();
  }
  std::string Output() { return (process_ ? process_->Output() : "") + ReadWholeFile(dir_ / "error.log").value_or(""); }
  void Stop() {
    if (process_) process_->Stop();
  }

 private:
  fs::path dir_;
  std::unique_ptr<EngineProcess> process_;
};

json::object PostJson(const std::string &url, const json::object &body, HttpResult *raw = nullptr) {
  HttpResult result = Post(url, ToJson(body));
  if (raw) *raw = result;
  return ParseObjectOrEmpty(result.body);
}

// An engine with a config folder of its own and `env`, its Zavora Cloud
// address set on the Integrations screen's route as a shop would.
std::unique_ptr<EngineProcess> StartEngine(const TempDir &config, const std::string &cloud, Environment env) {
  EngineProcess::Options options;
  options.env = {{"XDG_CONFIG_HOME", config.Path().string()}, {"HOME", config.Path().string()}};
  options.env.insert(options.env.end(), env.begin(), env.end());
  auto engine = std::make_unique<EngineProcess>(options);
  fs::remove(engine->AppDir() / "ui" / "stations_seed.json");  // the built-in seed is enough here
  EXPECT_TRUE(engine->Start()) << engine->Output();
  HttpResult saved = Post(engine->Url("/api/zavora/integrations"), ToJson(json::object{{"cloudServiceUrl", cloud}}));
  EXPECT_EQ(200, saved.status) << saved.body;
  return engine;
}

}  // namespace

TEST(CloudPackage, InstallsTheServiceItsUnitManPageAndNginxSite) {
  const PackageBuild package("cloud");
  const fs::path root = package.Root();
  ASSERT_TRUE(fs::is_regular_file(root / "usr/lib/zavora-cloud/zavora-cloud")) << package.Log();
  EXPECT_EQ("zavora-cloud", package.Field("Package"));
  EXPECT_EQ("net", package.Field("Section"));
  const std::string depends = package.Field("Depends");
  for (const char *name : {"libc6", "libsqlite3-0", "libssl3", "libmicrohttpd12"})
    EXPECT_NE(depends.find(name), std::string::npos) << name << " in " << depends;
  EXPECT_EQ(std::string::npos, depends.find("fonts-font-awesome")) << depends;

  const fs::path launcher = root / "usr/bin/zavora-cloud";
  ASSERT_TRUE(fs::is_symlink(launcher));
  EXPECT_EQ(fs::path("../lib/zavora-cloud/zavora-cloud"), fs::read_symlink(launcher));
  for (const char *file : {"usr/lib/zavora-cloud/cloud-ui/admin.html", "usr/lib/zavora-cloud/cloud-ui/rooms.html",
                           "usr/lib/systemd/system/zavora-cloud.service", "usr/share/man/man1/zavora-cloud.1.gz",
                           "usr/share/doc/zavora-cloud/copyright", "usr/share/doc/zavora-cloud/changelog.gz",
                           "usr/share/doc/zavora-cloud/examples/nginx-site.conf"})
    EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
  // The engine's package holds the engine; this one nothing of it.
  EXPECT_FALSE(fs::exists(root / "usr/lib/zavora-radio"));
  for (const auto &entry : fs::recursive_directory_iterator(root / "usr/lib/zavora-cloud")) {
    struct stat info {};
    ASSERT_EQ(0, ::lstat(entry.path().c_str(), &info));
    EXPECT_EQ(0u, info.st_mode & 022) << entry.path();
  }

  // The unit: a user of its own, its data in the state folder systemd keeps,
  // on loopback only.
  const auto service = ServiceSection(ReadWholeFile(root / "usr/lib/systemd/system/zavora-cloud.service").value_or(""));
  EXPECT_EQ("yes", One(service, "DynamicUser"));
  EXPECT_EQ("zavora-cloud", One(service, "StateDirectory"));
  EXPECT_EQ("yes", One(service, "NoNewPrivileges"));
  EXPECT_EQ("strict", One(service, "ProtectSystem"));
  EXPECT_EQ("", One(service, "CapabilityBoundingSet"));
  const TempDir scratch;
  const UnitCommand shipped = CommandOfUnit(service, root, scratch.Path() / "var/lib");
  EXPECT_EQ(root / "usr/bin/zavora-cloud", shipped.program);
  ASSERT_FALSE(shipped.args.empty());
  EXPECT_EQ("serve", shipped.args[0]);
  const Environment expected_env = {{"ZAVORA_CLOUD_DATA", (scratch.Path() / "var/lib/zavora-cloud").string()},
                                    {"ZAVORA_CLOUD_LISTEN", "127.0.0.1:8790"}};
  EXPECT_EQ(expected_env, shipped.env);
  // systemd's own reading of it, where its tools are: every key known, every
  // value valid (the program named where it was unpacked).
  if (FindProgram("systemd-analyze")) {
    const std::string unit = ReadWholeFile(root / "usr/lib/systemd/system/zavora-cloud.service").value_or("");
    const fs::path copy = scratch.Path() / "zavora-cloud.service";
    WriteFileAtomically(copy,
                        Replaced(unit, "ExecStart=/usr/bin/zavora-cloud", "ExecStart=" + shipped.program.string()));
    ProcessResult verified = RunProcess({"systemd-analyze", "verify", "--man=no", "--recursive-errors=no", copy.string()},
                                        std::chrono::seconds(60));
    EXPECT_EQ(0, verified.exit_code) << verified.output;
    // Its complaints name the file (what the machine's own units say, not).
    EXPECT_EQ(std::string::npos, verified.output.find(copy.filename().string())) << verified.output;
  }

  // The man page renders, and names every command and variable.
  ProcessResult man = RunProcess({"man", "-l", "-P", "cat", (root / "usr/share/man/man1/zavora-cloud.1.gz").string()},
                                 std::chrono::seconds(60));
  if (man.started) {
    EXPECT_EQ(0, man.exit_code) << man.output;
    for (const char *word : {"serve", "admin-token", "release", "ZAVORA_CLOUD_DATA", "ZAVORA_CLOUD_LISTEN",
                             "/var/lib/zavora-cloud/", "nginx-site.conf"})
      EXPECT_NE(std::string::npos, man.output.find(word)) << word;
    EXPECT_EQ(std::string::npos, man.output.find("warning")) << man.output;
  }
}

TEST(CloudPackage, ServesFromTheUnitBehindNginxWithTlsToRealEngines) {
  std::optional<std::string> nginx = FindProgram("nginx");
  if (!nginx && fs::exists("/usr/sbin/nginx")) nginx = "/usr/sbin/nginx";  // outside a user's PATH
  ASSERT_TRUE(nginx) << "nginx is missing: sh scripts/install-deps.sh proxy";
  ASSERT_TRUE(FindProgram("openssl")) << "openssl is missing: sh scripts/install-deps.sh proxy";
  const PackageBuild package("cloud");
  const fs::path root = package.Root();
  ASSERT_TRUE(fs::is_regular_file(root / "usr/lib/zavora-cloud/zavora-cloud")) << package.Log();
  const std::set<std::string> installed = Listing(root / "usr/lib/zavora-cloud");

  const TempDir work;
  const int service_port = FreePort(), http_port = FreePort(), tls_port = FreePort();
  const std::string public_url = "https://127.0.0.1:" + std::to_string(tls_port);

  // The operator's /etc/default/zavora-cloud: another port (tests never use
  // fixed ones) and the address engines reach it at.
  fs::create_directories(root / "etc/default");
  WriteFileAtomically(root / "etc/default/zavora-cloud",
                      "ZAVORA_CLOUD_LISTEN=127.0.0.1:" + std::to_string(service_port) + "\n" +
                          "ZAVORA_CLOUD_OPTIONS=\"--public-url " + public_url + "\"\n");
  // The state folder systemd makes for StateDirectory= (StateDirectoryMode=).
  const fs::path state = work.Path() / "var/lib";
  fs::create_directories(state / "zavora-cloud");
  fs::permissions(state / "zavora-cloud", fs::perms::owner_all);
  const auto service = ServiceSection(ReadWholeFile(root / "usr/lib/systemd/system/zavora-cloud.service").value_or(""));
  const UnitCommand command = CommandOfUnit(service, root, state);
  EXPECT_EQ((std::vector<std::string>{"serve", "--behind-proxy", "yes", "--public-url", public_url}), command.args);

  EngineProcess::Options options;
  options.executable = command.program;
  options.args = command.args;
  options.env = command.env;
  options.headless_line = false;
  options.port = service_port;
  EngineProcess cloud(options);
  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  ASSERT_TRUE(WaitFor(
      [&] {
        return cloud.Output().find("[ZavoraCloud] listening at http://127.0.0.1:" + std::to_string(service_port) +
                                   "/") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << cloud.Output();

  // A self-signed certificate for the address the engines use.
  const fs::path cert = work.Path() / "cloud.pem", key = work.Path() / "cloud.key";
  ProcessResult made = RunProcess(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", cert.string(),
       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
      std::chrono::seconds(60));
  ASSERT_EQ(0, made.exit_code) << made.output;

  // The package's site as an operator fills it in.
  std::string site = ReadWholeFile(root / "usr/share/doc/zavora-cloud/examples/nginx-site.conf").value_or("");
  site = Replaced(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(http_port) + ";");
  site = Replaced(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(tls_port) + " ssl;");
  site = Replaced(site, "/etc/ssl/certs/cloud.example.com.pem", cert.string());
  site = Replaced(site, "/etc/ssl/private/cloud.example.com.key", key.string());
  site = Replaced(site, "proxy_pass http://127.0.0.1:8790;",
                  "proxy_pass http://127.0.0.1:" + std::to_string(service_port) + ";");
  const fs::path nginx_dir = work.Path() / "nginx";
  fs::create_directories(nginx_dir);
  Nginx proxy(nginx_dir, site);
  ASSERT_TRUE(proxy.Start(*nginx, tls_port)) << proxy.Output();
  // Plain http only sends clients on to https.
  HttpResult plain = Get("http://127.0.0.1:" + std::to_string(http_port) + "/api/health");
  EXPECT_EQ(301, plain.status) << proxy.Output();
  EXPECT_EQ(0u, plain.Header("Location").rfind("https://", 0)) << plain.Header("Location");

  // A release, published with the package's program as the operator does,
  // under a key made here.
  const fs::path maker_key = work.Path() / "maker.pem", maker_public = work.Path() / "maker.pub.pem";
  ASSERT_EQ(0, RunProcess({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                           maker_key.string()},
                          std::chrono::seconds(60))
                   .exit_code);
  ASSERT_EQ(0, RunProcess({"openssl", "pkey", "-in", maker_key.string(), "-pubout", "-out", maker_public.string()},
                          std::chrono::seconds(60))
                   .exit_code);
  const fs::path build = work.Path() / "zavora-radio-1.3.0";
  WriteFileAtomically(build, "#!/bin/sh\necho 1.3.0\n");
  ProcessResult published = RunProcess(
      {(root / "usr/bin/zavora-cloud").string(), "release", "--data", (state / "zavora-cloud").string(), "--channel",
       "linux-x64", "--version", "1.3.0", "--exe", build.string(), "--notes", "Over TLS", "--key", maker_key.string()},
      std::chrono::seconds(60));
  ASSERT_EQ(0, published.exit_code) << published.output;
  // Its download address is the public one (the unit's options said so).
  json::object manifest = ParseObjectOrEmpty(Get("http://127.0.0.1:" + std::to_string(service_port) +
                                                 "/api/suite/zavora-radio/update-manifest?os=linux-x64&current=1.2.0")
                                                 .body);
  EXPECT_EQ(0u, JsonString(manifest, "binary_update_url").rfind(public_url + "/", 0)) << ToJson(manifest);

  // An engine that trusts the certificate: the connection test, a team sync,
  // a cloud backup and the update's download all go through https.
  const TempDir config_a;
  auto trusting =
      StartEngine(config_a, public_url,
                  {{"ZAVORA_CLOUD_CA_FILE", cert.string()}, {"ZAVORA_UPDATE_KEY_FILE", maker_public.string()}});
  HttpResult raw;
  json::object tested = PostJson(trusting->Url("/api/zavora/cloud/test"), {}, &raw);
  EXPECT_EQ(200, raw.status) << raw.body << proxy.Output();
  EXPECT_EQ(public_url, JsonString(tested, "address"));
  const json::object codes{{"syncRoomCode", "tls-room"}, {"syncPasskey", "room pass"}};
  PostJson(trusting->Url("/api/zavora/sync/cloud-now"), codes, &raw);
  EXPECT_EQ(200, raw.status) << raw.body << proxy.Output();
  json::object room = PostJson("http://127.0.0.1:" + std::to_string(service_port) + "/api/rooms/TLS-ROOM/state",
                               {{"passkey", "room pass"}}, &raw);
  EXPECT_EQ(200, raw.status) << raw.body;
  ASSERT_TRUE(JsonArray(room, "members"));
  EXPECT_EQ(1u, JsonArray(room, "members")->size()) << raw.body;
  json::object run =
      PostJson(trusting->Url("/api/zavora/backup/run-now"),
               {{"passphrase", "shop password"}, {"uploadToCloud", true}, {"cloudEmail", "shop@example.com"}}, &raw);
  EXPECT_TRUE(JsonBool(run, "cloudSaved")) << raw.body << proxy.Output();
  json::object listed = PostJson(trusting->Url("/api/zavora/backup/cloud/status"),
                                 {{"cloudEmail", "shop@example.com"}, {"passphrase", "shop password"}}, &raw);
  ASSERT_TRUE(JsonArray(listed, "backups")) << raw.body;
  EXPECT_EQ(1u, JsonArray(listed, "backups")->size()) << raw.body;
  Post(trusting->Url("/api/zavora/check-update"), "{}");
  EXPECT_TRUE(WaitFor(
      [&] {
        json::object info = ParseObjectOrEmpty(Get(trusting->Url("/api/zavora/info")).body);
        const json::object *update = JsonObject(info, "update");
        return update && JsonBool(*update, "readyToRestart");
      },
      std::chrono::seconds(40)))
      << trusting->Output() << proxy.Output();
  const std::string access_log = ReadWholeFile(nginx_dir / "access.log").value_or("");
  for (const char *call : {"/api/health", "/cloud-sync/push", "/cloud-backup/upload", "/update-manifest", "/releases/"})
    EXPECT_NE(std::string::npos, access_log.find(call)) << call << " in\n" << access_log;

  // One that does not trust it is refused by the certificate check: nothing
  // reaches the service, and nothing turns the check off.
  const TempDir config_b;
  auto doubting = StartEngine(config_b, public_url, {});
  PostJson(doubting->Url("/api/zavora/cloud/test"), {}, &raw);
  EXPECT_EQ(502, raw.status) << raw.body;
  PostJson(doubting->Url("/api/zavora/sync/cloud-now"), {{"syncRoomCode", "other-room"}, {"syncPasskey", "pass"}},
           &raw);
  EXPECT_NE(200, raw.status) << raw.body;
  PostJson("http://127.0.0.1:" + std::to_string(service_port) + "/api/rooms/OTHER-ROOM/state", {{"passkey", "pass"}},
           &raw);
  EXPECT_NE(200, raw.status) << raw.body;
  // A CA file that is not there fails the same way, and says why in the log.
  const TempDir config_c;
  auto misled = StartEngine(config_c, public_url, {{"ZAVORA_CLOUD_CA_FILE", (work.Path() / "missing.pem").string()}});
  PostJson(misled->Url("/api/zavora/cloud/test"), {}, &raw);
  EXPECT_EQ(502, raw.status) << raw.body;
  EXPECT_NE(std::string::npos, misled->Output().find("ZAVORA_CLOUD_CA_FILE")) << misled->Output();

  // The data went where the unit puts it, private; nothing beside the program.
  EXPECT_EQ(0600u, unsigned(fs::status(state / "zavora-cloud/cloud.db").permissions()) & 0777);
  EXPECT_EQ(1u, Listing(state / "zavora-cloud/archives").size());
  EXPECT_EQ(installed, Listing(root / "usr/lib/zavora-cloud"));

  proxy.Stop();
  EXPECT_EQ(0, cloud.Stop()) << cloud.Output();
}
