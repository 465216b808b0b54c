#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The command line of zavora-cloud, read into values (no side effects):
//   zavora-cloud serve [--data DIR] [--listen HOST:PORT] [--public-url URL]
//                      [--vault-bytes N] [--vault-archives N] [--upload-body-bytes N] [--room-queue N]
//                      [--behind-proxy yes] [--database URL]
//   zavora-cloud admin-token [--data DIR] [--database URL]
//   zavora-cloud migrate --from-sqlite DIR --database URL
//   zavora-cloud release [--data DIR] [--app SLUG] --channel C --version V --exe FILE [--shell FILE]
//                        --notes TEXT --key PRIVATE.pem [--database URL]
// The data folder and the listen address fall back to ZAVORA_CLOUD_DATA and
// ZAVORA_CLOUD_LISTEN, then to "./zavora-cloud-data" and "127.0.0.1:8790".
// The database falls back to ZAVORA_CLOUD_DATABASE; none is the SQLite
// store in the data folder. Any libpq connection string names PostgreSQL.
namespace zavora::cloud {

struct CommandLine {
  std::string command;  // "serve", "admin-token", "release", "migrate" or "help"
  std::string data_dir;
  std::string database;     // empty: SQLite in the data folder
  std::string from_sqlite;  // migrate: the data folder to copy
  std::string host;
  std::uint16_t port = 0;
  std::string public_url;
  std::optional<std::uint64_t> vault_bytes;
  std::optional<std::int64_t> vault_archives;
  std::optional<std::uint64_t> upload_body_bytes;
  std::optional<std::int64_t> room_queue;
  bool behind_proxy = false;
  // release
  std::string app = "zavora-radio";
  std::string channel;
  std::string version;
  std::string exe;
  std::string shell;
  std::string notes;
  std::string key;
};

struct ParsedCommandLine {
  std::optional<CommandLine> line;
  std::string error;  // when not parsed: a sentence for the operator
};

// `environment` reads a variable ("" when unset).
ParsedCommandLine ParseCommandLine(const std::vector<std::string> &args,
                                   const std::function<std::string(const char *)> &environment);

// "HOST:PORT" with HOST 127.0.0.1, localhost or 0.0.0.0 (the addresses the
// server binds) and PORT 1 to 65535.
bool ParseListen(const std::string &text, std::string &host, std::uint16_t &port);

inline constexpr const char *kUsage =
    "Usage:\n"
    "  zavora-cloud serve [--data DIR] [--listen HOST:PORT] [--public-url URL]\n"
    "                     [--vault-bytes N] [--vault-archives N] [--upload-body-bytes N] [--room-queue N]\n"
    "                     [--behind-proxy yes] [--database URL]\n"
    "  zavora-cloud admin-token [--data DIR] [--database URL]\n"
    "  zavora-cloud release [--data DIR] [--app SLUG] --channel C --version V --exe FILE [--shell FILE]\n"
    "                       --notes TEXT --key PRIVATE.pem [--database URL]\n"
    "  zavora-cloud migrate --from-sqlite DIR --database URL\n";

}  // namespace zavora::cloud
