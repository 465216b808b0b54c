#pragma once

#include "cloud/CloudStore.hpp"

#include <cstdint>
#include <filesystem>

// `zavora-cloud migrate`: a default installation (the SQLite store and its
// archive and release files in one data folder) copied into another store,
// such as an empty PostgreSQL database.
namespace zavora::cloud {

struct MigrationCounts {
  std::int64_t vaults = 0;
  std::int64_t archives = 0;
  std::int64_t rooms = 0;
  std::int64_t actions = 0;
  std::int64_t releases = 0;
  std::int64_t tickets = 0;
};

// Reads `database` (opened read-only; the service may keep running, though
// what it writes meanwhile is not copied) with the files of `data_dir`, and
// writes everything into `target`, which must hold no vault, room, ticket or
// release yet: vaults with their proof hashes, archives byte for byte,
// rooms with every member's state and their queues in order, tickets with
// their handled mark, releases with their files, and the operator tokens.
// Sessions and guess counts are not copied (they expire). Throws StoreError
// (an archive whose file is missing, a target that is not empty, ...).
MigrationCounts MigrateFromSqlite(const std::filesystem::path &data_dir, const std::filesystem::path &database,
                                  CloudStore &target);

}  // namespace zavora::cloud
