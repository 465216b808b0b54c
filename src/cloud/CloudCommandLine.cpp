/*
 * Turns the argument list and environment into a CommandLine, or a reason for failing. The first
 * argument picks one of four commands or help. Each later flag must be one that command allows,
 * and each takes the next argument as its value. Numbers are checked after all flags are read.
 * Environment values and defaults then fill the gaps, and the per-command requirements are checked
 * last.
 */
#include "cloud/CloudCommandLine.hpp"

#include "common/Text.hpp"
#include "outside/Postgres.hpp"

#include <map>

namespace zavora::cloud {

namespace {

constexpr const char *kDefaultData = "./zavora-cloud-data";
constexpr const char *kDefaultListen = "127.0.0.1:8790";

// An empty CommandLine with the message marks failure.
ParsedCommandLine Fail(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

bool ParseListen(const std::string &text, std::string &host, std::uint16_t &port) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string name = text.substr(0, colon);
  auto number = ParseInt(text.substr(colon + 1));
  if (name != "127.0.0.1" && name != "localhost" && name != "0.0.0.0") return false;
  if (!number || *number < 1 || *number > 65535) return false;
  host = name == "localhost" ? "127.0.0.1" : name;
  port = std::uint16_t(*number);
  return true;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string> &args,
                                   const std::function<std::string(const char *)> &environment) {
  CommandLine line;
  // No arguments at all also means help.
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    line.command = "help";
    return {line, {}};
  }
  line.command = args[0];
  if (line.command != "serve" && line.command != "admin-token" && line.command != "release" &&
      line.command != "migrate")
    return Fail("Unknown command \"" + line.command + "\".");

  std::map<std::string, std::string *> texts = {
      {"--data", &line.data_dir}, {"--public-url", &line.public_url}, {"--database", &line.database}};
  if (line.command == "migrate") texts["--from-sqlite"] = &line.from_sqlite;
  if (line.command == "release") {
    for (auto [name, target] : {std::pair{"--app", &line.app}, {"--channel", &line.channel},
                                {"--version", &line.version}, {"--exe", &line.exe}, {"--shell", &line.shell},
                                {"--notes", &line.notes}, {"--key", &line.key}})
      texts[name] = target;
  }
  std::string listen;
  std::map<std::string, std::string> numbers;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &flag = args[i];
    // Every option needs a value, so a trailing flag fails here, even an unknown one. A repeated
    // flag keeps its last value.
    if (i + 1 >= args.size()) return Fail("The option " + flag + " needs a value.");
    const std::string &value = args[++i];
    if (auto found = texts.find(flag); found != texts.end()) *found->second = value;
    else if (flag == "--listen" && line.command == "serve") listen = value;
    else if (flag == "--behind-proxy" && line.command == "serve") {
      if (value != "yes" && value != "no") return Fail("The option --behind-proxy takes yes or no.");
      line.behind_proxy = value == "yes";
    }
    else if (line.command == "serve" && (flag == "--vault-bytes" || flag == "--vault-archives" ||
                                         flag == "--upload-body-bytes" || flag == "--room-queue"))
      numbers[flag] = value;
    else return Fail("Unknown option " + flag + " for " + line.command + ".");
  }
  // The map is read in flag name order, so when several numbers are bad, the first one by name is
  // the one reported.
  for (const auto &[flag, value] : numbers) {
    auto number = ParseInt(value);
    if (!number || *number < 1) return Fail("The option " + flag + " needs a whole number above 0.");
    if (flag == "--vault-bytes") line.vault_bytes = std::uint64_t(*number);
    if (flag == "--vault-archives") line.vault_archives = *number;
    if (flag == "--upload-body-bytes") line.upload_body_bytes = std::uint64_t(*number);
    if (flag == "--room-queue") line.room_queue = *number;
  }
  // Precedence is the flag, then the environment variable, then the built-in default. The database
  // has no default and may stay empty unless migrate is run.
  if (line.data_dir.empty()) line.data_dir = Trim(environment("ZAVORA_CLOUD_DATA"));
  if (line.data_dir.empty()) line.data_dir = kDefaultData;
  if (line.database.empty()) line.database = Trim(environment("ZAVORA_CLOUD_DATABASE"));
  if (!line.database.empty() && !pg::IsConnectionString(line.database))
    return Fail("The database must be a PostgreSQL connection string such as postgresql://USER@HOST/DB.");
  if (line.command == "migrate") {
    if (line.from_sqlite.empty()) return Fail("The migrate command needs --from-sqlite DIR.");
    if (line.database.empty()) return Fail("The migrate command needs --database URL.");
  }
  if (line.command == "serve") {
    if (listen.empty()) listen = Trim(environment("ZAVORA_CLOUD_LISTEN"));
    if (listen.empty()) listen = kDefaultListen;
    if (!ParseListen(listen, line.host, line.port))
      return Fail("The listen address must be 127.0.0.1:PORT, localhost:PORT or 0.0.0.0:PORT.");
    while (!line.public_url.empty() && line.public_url.back() == '/') line.public_url.pop_back();
  }
  if (line.command == "release") {
    // For release, app, shell and notes may be left out. These four may not.
    for (auto [name, value] : {std::pair{"--channel", &line.channel}, {"--version", &line.version},
                               {"--exe", &line.exe}, {"--key", &line.key}})
      if (value->empty()) return Fail(std::string("The release command needs ") + name + ".");
  }
  return {line, {}};
}

}  // namespace zavora::cloud
