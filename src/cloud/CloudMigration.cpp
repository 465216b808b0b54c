/*
 * Copies a service kept in SQLite, its database tables and the archive and release files of its
 * data folder, into a store that keeps bytes itself. MigrateFromSqlite checks that the target
 * keeps bytes, that the database file exists and that the target is empty, then opens one read
 * transaction on the source and hands it to CopyEverything. CopyEverything walks the tables in a
 * fixed order (vaults, archives, rooms, room states, queued actions, tickets, releases, admin
 * tokens) and streams each file through CopyFileInto, counting most of what it copies in
 * MigrationCounts.
 */
#include "cloud/CloudMigration.hpp"

#include "cloud/ArchiveFolder.hpp"
#include "common/Files.hpp"
#include "outside/Sqlite.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace zavora::cloud {

namespace {

std::string Text(const sqlite::Statement &row, int column) { return std::string(row.ColumnText(column)); }

// Copies a file into a blob of the target; Commit with `listing` lists it.
std::int64_t CopyFileInto(CloudStore &target, const std::filesystem::path &file, std::string_view name,
                          const ArchiveRecord *listing) {
  // A file that cannot be opened stops the whole migration rather than being skipped.
  std::optional<UniqueFd> fd = OpenForReading(file);
  if (!fd) throw StoreError("The file " + file.string() + " is missing: nothing can be migrated without it.");
  std::unique_ptr<BlobWriter> writer = target.BeginBlob(name);
  // The file is streamed through one reused 1 MiB buffer, so a large archive is not held whole in
  // memory.
  std::string buffer(1 << 20, '\0');
  while (true) {
    ssize_t n = ::read(fd->Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw StoreError("Could not read " + file.string() + ".");
    if (n == 0) break;
    writer->Write(std::string_view(buffer.data(), std::size_t(n)));
  }
  // Read before Commit, as the byte count returned to the caller.
  const auto size = std::int64_t(writer->Size());
  writer->Commit(listing);
  return size;
}

// Every table of `source` and the files of `data_dir` into `target`.
void CopyEverything(const std::filesystem::path &data_dir, sqlite::Database &source, CloudStore &target,
                    MigrationCounts &counts);

void RequireEmpty(CloudStore &target) {
  // Vaults, rooms, tickets and releases are checked; archives, room states and admin tokens are
  // not looked at.
  if (!target.Vaults().empty() || !target.Rooms().empty() || !target.Tickets("", 1).empty() ||
      !target.Releases().empty())
    throw StoreError("The target database already holds records: migrate into an empty database.");
}

}  // namespace

MigrationCounts MigrateFromSqlite(const std::filesystem::path &data_dir, const std::filesystem::path &database,
                                  CloudStore &target) {
  // Checked before the source is opened: a target that keeps files has nowhere to put the blobs.
  if (!target.KeepsBytes()) throw StoreError("The target store keeps no archive bytes.");
  if (!std::filesystem::exists(database))
    throw StoreError("No service database at " + database.string() + ".");
  MigrationCounts counts;
  try {
    // Opened read-only, with a busy timeout so a running service that holds a write lock gets up
    // to 10 seconds before reads fail.
    sqlite::Database source(database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    source.SetBusyTimeout(std::chrono::seconds(10));
    // Checked after the source opened, so a missing or unreadable source fails first.
    RequireEmpty(target);
    // One read transaction: everything copied comes from one moment.
    source.Exec("BEGIN");
    try {
      CopyEverything(data_dir, source, target, counts);
    } catch (const std::exception &error) {
      // The copy is made of many transactions of the target's: a failure
      // leaves part of it there, and a second run would refuse.
      throw StoreError(std::string(error.what()) +
                       " The database now holds part of the copy: drop and re-create it before migrating again.");
    }
    // Only ends the read transaction; nothing was written, so its errors are ignored.
    source.ExecIgnoringErrors("COMMIT");
  } catch (const sqlite::Error &error) {
    throw StoreError(std::string("Could not read the service's SQLite database: ") + error.what());
  }
  return counts;
}

namespace {

void CopyEverything(const std::filesystem::path &data_dir, sqlite::Database &source, CloudStore &target,
                    MigrationCounts &counts) {
  sqlite::Statement vaults(source, "SELECT slug, name, proof_hash, created_at FROM vaults");
  while (vaults.Step()) {
    target.ClaimVault({Text(vaults, 0), Text(vaults, 1), Text(vaults, 2), vaults.ColumnInt(3)});
    ++counts.vaults;
  }
  const ArchiveFolder folder(data_dir / "archives");
  sqlite::Statement archives(source, "SELECT id, slug, vault, filename, device_name, app_version, size, "
                                     "uploaded_at FROM archives ORDER BY seq");
  // Archives go in seq order; each file is copied and its record added through Commit's listing,
  // so records arrive in upload order.
  while (archives.Step()) {
    ArchiveRecord archive{Text(archives, 0), Text(archives, 1), Text(archives, 2), Text(archives, 3),
                          Text(archives, 4), Text(archives, 5), archives.ColumnInt(6), archives.ColumnInt(7)};
    std::optional<std::filesystem::path> file = folder.FileOf(archive.id);
    // An id FileOf rejects stops the migration rather than being skipped.
    if (!file) throw StoreError("The archive id " + archive.id + " is not valid.");
    CopyFileInto(target, *file, archive.id, &archive);
    ++counts.archives;
  }

  sqlite::Statement rooms(source, "SELECT slug, code, passkey_hash, created_at FROM rooms");
  while (rooms.Step()) {
    target.ClaimRoom({Text(rooms, 0), Text(rooms, 1), Text(rooms, 2), rooms.ColumnInt(3)});
    ++counts.rooms;
  }
  // Oldest push first, so that the newest stays the newest.
  sqlite::Statement states(source, "SELECT slug, code, machine_id, state, pushed_at FROM room_states ORDER BY seq");
  // Room states are copied but not counted.
  while (states.Step())
    target.Push(Text(states, 0), Text(states, 1), Text(states, 2), Text(states, 3), false, states.ColumnInt(4));
  sqlite::Statement actions(source, "SELECT slug, code, action FROM room_actions ORDER BY id");
  while (actions.Step()) {
    // The largest int64 is passed as the queue cap, so the operator's room queue limit plays no
    // part in the copy.
    target.Enqueue(Text(actions, 0), Text(actions, 1), {Text(actions, 2)}, std::numeric_limits<std::int64_t>::max());
    ++counts.actions;
  }

  sqlite::Statement tickets(source, "SELECT ref, kind, machine_id, fields, created_at, handled FROM tickets "
                                    "ORDER BY seq");
  while (tickets.Step()) {
    TicketRecord ticket{Text(tickets, 0), Text(tickets, 1), Text(tickets, 2), Text(tickets, 3),
                        tickets.ColumnInt(4), tickets.ColumnInt(5) != 0};
    target.AddTicket(ticket);
    // A handled ticket is also marked through MarkHandled, rather than relying on the flag in the
    // record alone.
    if (ticket.handled) target.MarkHandled(ticket.ref, true);
    ++counts.tickets;
  }

  sqlite::Statement releases(source, "SELECT slug, channel, version, notes, exe_file, exe_sha256, exe_sig, "
                                     "exe_size, shell_file, shell_sha256, shell_sig, published_at FROM releases "
                                     "ORDER BY seq");
  while (releases.Step()) {
    ReleaseRecord release{Text(releases, 0), Text(releases, 1), Text(releases, 2),  Text(releases, 3),
                          Text(releases, 4), Text(releases, 5), Text(releases, 6),  releases.ColumnInt(7),
                          Text(releases, 8), Text(releases, 9), Text(releases, 10), releases.ColumnInt(11)};
    // An empty name means the release has no such file. Files go without a listing, so no archive
    // record is made for them.
    for (const std::string &name : {release.exe_file, release.shell_file}) {
      if (name.empty()) continue;
      std::optional<std::filesystem::path> file = FileInFolder(data_dir / "releases", name);
      if (!file) throw StoreError("The release file name " + name + " is not valid.");
      CopyFileInto(target, *file, name, nullptr);
    }
    // The record is added only after its files are in the target.
    target.AddRelease(release);
    ++counts.releases;
  }

  // Token hashes are copied as stored, and no count is kept for them.
  sqlite::Statement tokens(source, "SELECT token_sha256, created_at FROM admin_tokens");
  while (tokens.Step()) target.AddAdminToken(Text(tokens, 0), tokens.ColumnInt(1));
}

}  // namespace

}  // namespace zavora::cloud
