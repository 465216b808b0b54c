/*
 * Keeps the cloud service's vaults, archives, team rooms, tickets, releases, operator tokens and
 * sessions, guess counts and desk quota in one SQLite file. The constructor opens it in WAL mode
 * and ApplySchema brings it to the newest schema one step at a time. Every method that serves a
 * caller locks mutex_ for its whole body; OwedLocked, SetOwed, QueueLength, MembersOf and
 * SchemaVersion take no lock and are called here only from methods that already hold it. Writes
 * spanning several statements go through InTransaction, and NextSeq hands out the shared counter
 * that orders rows.
 */
#include "cloud/SqliteCloudStore.hpp"

#include "cloud/ReleaseRules.hpp"
#include "cloud/RoomActions.hpp"
#include "common/Text.hpp"

namespace zavora::cloud {

namespace {

// The schema by version: each step brings a database of the version before
// it to its own. Version 1 is the first release's schema, which databases
// made before the version table have without a row in it (its statements
// are written to run on those as well).
constexpr std::string_view kVersion1 = R"sql(
CREATE TABLE IF NOT EXISTS vaults(
  slug TEXT NOT NULL, name TEXT NOT NULL, proof_hash TEXT NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY(slug, name));
CREATE TABLE IF NOT EXISTS archives(
  id TEXT PRIMARY KEY, slug TEXT NOT NULL, vault TEXT NOT NULL, filename TEXT NOT NULL,
  device_name TEXT NOT NULL, app_version TEXT NOT NULL, size INTEGER NOT NULL, uploaded_at INTEGER NOT NULL,
  seq INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS archives_by_vault ON archives(slug, vault, seq);
CREATE TABLE IF NOT EXISTS rooms(
  slug TEXT NOT NULL, code TEXT NOT NULL, passkey_hash TEXT NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY(slug, code));
CREATE TABLE IF NOT EXISTS room_states(
  slug TEXT NOT NULL, code TEXT NOT NULL, machine_id TEXT NOT NULL, state TEXT NOT NULL,
  pushed_at INTEGER NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY(slug, code, machine_id));
CREATE TABLE IF NOT EXISTS room_actions(
  id INTEGER PRIMARY KEY AUTOINCREMENT, slug TEXT NOT NULL, code TEXT NOT NULL, action TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS room_actions_by_room ON room_actions(slug, code, id);
CREATE TABLE IF NOT EXISTS tickets(
  ref TEXT PRIMARY KEY, kind TEXT NOT NULL, machine_id TEXT NOT NULL, fields TEXT NOT NULL,
  created_at INTEGER NOT NULL, handled INTEGER NOT NULL DEFAULT 0, seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS releases(
  slug TEXT NOT NULL, channel TEXT NOT NULL, version TEXT NOT NULL, notes TEXT NOT NULL,
  exe_file TEXT NOT NULL, exe_sha256 TEXT NOT NULL, exe_sig TEXT NOT NULL, exe_size INTEGER NOT NULL,
  shell_file TEXT NOT NULL, shell_sha256 TEXT NOT NULL, shell_sig TEXT NOT NULL, published_at INTEGER NOT NULL,
  seq INTEGER NOT NULL, PRIMARY KEY(slug, channel, version));
CREATE TABLE IF NOT EXISTS admin_tokens(token_sha256 TEXT PRIMARY KEY, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
)sql";

// Guess counts, operator sessions and the desk's quota leave memory.
constexpr std::string_view kVersion2 = R"sql(
CREATE TABLE attempts(key TEXT PRIMARY KEY, count TEXT NOT NULL, changed_at INTEGER NOT NULL DEFAULT 0);
CREATE INDEX attempts_by_age ON attempts(changed_at);
CREATE TABLE admin_sessions(session_sha256 TEXT PRIMARY KEY, expires_at INTEGER NOT NULL);
CREATE TABLE desk_sends(id INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT NOT NULL, sent_at INTEGER NOT NULL);
CREATE INDEX desk_sends_by_sender ON desk_sends(sender, sent_at);
)sql";

// What a member owes the room after taking its actions, and the follow-ups
// addressed to one member (RoomActions.hpp).
constexpr std::string_view kVersion3 = R"sql(
ALTER TABLE room_states ADD COLUMN owed TEXT NOT NULL DEFAULT '';
CREATE TABLE room_follow_ups(
  slug TEXT NOT NULL, code TEXT NOT NULL, machine_id TEXT NOT NULL, kind TEXT NOT NULL, action TEXT NOT NULL,
  seq INTEGER NOT NULL, PRIMARY KEY(slug, code, machine_id, kind));
)sql";

// Step i (counting from 0) brings a database from version i to i + 1, so kSchemaVersion is the
// number of steps; a change is appended as a new step, because a database already past a step
// never runs it again.
constexpr std::string_view kSchemaSteps[] = {kVersion1, kVersion2, kVersion3};
// One day in milliseconds, 24 × 3600 × 1000 = 86,400,000, the age past which Change drops a guess
// count nobody has touched.
constexpr std::int64_t kAttemptsKeptMs = 24ll * 3600 * 1000;
constexpr std::int64_t kSchemaVersion = std::size(kSchemaSteps);

// An owned copy of a text column, so the records built from it outlive the statement.
std::string Text(const sqlite::Statement &statement, int column) { return std::string(statement.ColumnText(column)); }

// Reads by position in the order of kArchiveColumns; the two must change together.
ArchiveRecord ReadArchive(const sqlite::Statement &row) {
  ArchiveRecord archive;
  archive.id = Text(row, 0);
  archive.slug = Text(row, 1);
  archive.vault = Text(row, 2);
  archive.filename = Text(row, 3);
  archive.device_name = Text(row, 4);
  archive.app_version = Text(row, 5);
  archive.size = row.ColumnInt(6);
  archive.uploaded_at = row.ColumnInt(7);
  return archive;
}

constexpr const char *kArchiveColumns = "id, slug, vault, filename, device_name, app_version, size, uploaded_at";

// Reads by position in the order of kReleaseColumns; the two must change together.
ReleaseRecord ReadRelease(const sqlite::Statement &row) {
  ReleaseRecord release;
  release.slug = Text(row, 0);
  release.channel = Text(row, 1);
  release.version = Text(row, 2);
  release.notes = Text(row, 3);
  release.exe_file = Text(row, 4);
  release.exe_sha256 = Text(row, 5);
  release.exe_sig = Text(row, 6);
  release.exe_size = row.ColumnInt(7);
  release.shell_file = Text(row, 8);
  release.shell_sha256 = Text(row, 9);
  release.shell_sig = Text(row, 10);
  release.published_at = row.ColumnInt(11);
  return release;
}

constexpr const char *kReleaseColumns =
    "slug, channel, version, notes, exe_file, exe_sha256, exe_sig, exe_size, shell_file, shell_sha256, shell_sig, "
    "published_at";

// Column order follows the SELECT in Tickets; handled is stored as 0 or 1.
TicketRecord ReadTicket(const sqlite::Statement &row) {
  TicketRecord ticket;
  ticket.ref = Text(row, 0);
  ticket.kind = Text(row, 1);
  ticket.machine_id = Text(row, 2);
  ticket.fields = Text(row, 3);
  ticket.created_at = row.ColumnInt(4);
  ticket.handled = row.ColumnInt(5) != 0;
  return ticket;
}

}  // namespace

SqliteCloudStore::SqliteCloudStore(const std::filesystem::path &file) try : file_(file), db_(file) {
  sqlite::RestrictToOwner(file_);
  // Waits up to ten seconds for another connection's lock before a statement fails as busy.
  db_.SetBusyTimeout(std::chrono::seconds(10));
  // WAL lets readers go on while a write is open; synchronous=FULL syncs the log on each commit.
  db_.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
  ApplySchema();
  sqlite::RestrictToOwner(file_);
} catch (const sqlite::Error &error) {
  throw StoreError(std::string("Could not open the service's database: ") + error.what());
}

SqliteCloudStore::~SqliteCloudStore() = default;

// COALESCE turns the MAX of an empty table into 0, which is how a new file or one made before the
// version table reads.
std::int64_t SqliteCloudStore::SchemaVersion() {
  sqlite::Statement row(db_, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
  row.Step();
  return row.ColumnInt(0);
}

// All steps run in one IMMEDIATE transaction, so a failing step leaves the database at its old
// version rather than half upgraded. Example: found 1 runs kVersion2 then kVersion3 and rewrites
// the table to the single row 3; found 3 runs and writes nothing; found 4 throws, since this code
// does not know that schema.
void SqliteCloudStore::ApplySchema() {
  std::lock_guard<std::mutex> guard(mutex_);
  InTransaction([&] {
    // Created first, inside the transaction, so the read below works on a database that has never
    // had the table.
    db_.Exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    const std::int64_t found = SchemaVersion();
    if (found > kSchemaVersion) throw StoreError(NewerSchemaMessage(found, kSchemaVersion));
    for (std::int64_t version = found + 1; version <= kSchemaVersion; ++version) db_.Exec(kSchemaSteps[version - 1]);
    if (found < kSchemaVersion) {
      // The table holds one row; deleting first replaces an older row instead of adding another
      // beside it.
      db_.Exec("DELETE FROM schema_version");
      sqlite::Statement(db_, "INSERT INTO schema_version(version) VALUES(" + std::to_string(kSchemaVersion) + ")")
          .Run();
    }
  });
}

// BEGIN IMMEDIATE takes the write lock at the start instead of at the first write. COMMIT sits
// inside the try, so an exception from work or from COMMIT itself rolls back and is rethrown;
// errors from ROLLBACK are ignored so the first error is the one that surfaces. Callers hold
// mutex_, and these transactions do not nest, since SQLite refuses BEGIN inside an open one.
template <typename Work>
auto SqliteCloudStore::InTransaction(Work &&work) -> decltype(work()) {
  db_.Exec("BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      db_.Exec("COMMIT");
    } else {
      auto result = work();
      db_.Exec("COMMIT");
      return result;
    }
  } catch (...) {
    db_.ExecIgnoringErrors("ROLLBACK");
    throw;
  }
}

// A counter that orders rows written in the same second.
static std::int64_t NextSeq(sqlite::Database &db) {
  // The upsert creates the single 'seq' row at 1 on first use and adds 1 on each later call; the
  // value just written is read back. Every caller runs it inside a transaction, so a failed insert
  // also undoes its increment.
  sqlite::Statement(db, "INSERT INTO counters(name, value) VALUES('seq', 1) "
                        "ON CONFLICT(name) DO UPDATE SET value = value + 1")
      .Run();
  sqlite::Statement read(db, "SELECT value FROM counters WHERE name = 'seq'");
  read.Step();
  return read.ColumnInt(0);
}

std::optional<VaultRecord> SqliteCloudStore::FindVault(std::string_view slug, std::string_view name) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement row(db_, "SELECT proof_hash, created_at FROM vaults WHERE slug = :slug AND name = :name");
  row.Bind(":slug", slug).Bind(":name", name);
  if (!row.Step()) return std::nullopt;
  // slug and name are echoed from the arguments, not read back from the row.
  return VaultRecord{std::string(slug), std::string(name), Text(row, 0), row.ColumnInt(1)};
}

bool SqliteCloudStore::ClaimVault(const VaultRecord &vault) {
  std::lock_guard<std::mutex> guard(mutex_);
  // INSERT OR IGNORE makes the claim first-come: when (slug, name) already exists the row stays as
  // it was and sqlite3_changes reads 0, so false means someone else holds the vault.
  sqlite::Statement insert(db_, "INSERT OR IGNORE INTO vaults(slug, name, proof_hash, created_at) "
                                "VALUES(:slug, :name, :hash, :at)");
  insert.Bind(":slug", vault.slug).Bind(":name", vault.name).Bind(":hash", vault.proof_hash).Bind(":at", vault.created_at);
  insert.Run();
  return sqlite3_changes(db_.Handle()) == 1;
}

// The seq bump and the insert share one transaction; a duplicate id fails on the primary key and
// the rollback undoes the counter as well.
void SqliteCloudStore::AddArchive(const ArchiveRecord &archive) {
  std::lock_guard<std::mutex> guard(mutex_);
  InTransaction([&] {
    sqlite::Statement insert(db_, "INSERT INTO archives(id, slug, vault, filename, device_name, app_version, size, "
                                  "uploaded_at, seq) VALUES(:id, :slug, :vault, :file, :device, :version, :size, "
                                  ":at, :seq)");
    insert.Bind(":id", archive.id).Bind(":slug", archive.slug).Bind(":vault", archive.vault);
    insert.Bind(":file", archive.filename).Bind(":device", archive.device_name).Bind(":version", archive.app_version);
    insert.Bind(":size", archive.size).Bind(":at", archive.uploaded_at).Bind(":seq", NextSeq(db_));
    insert.Run();
  });
}

// Newest upload first; empty both when the vault has no archives and when it does not exist.
std::vector<ArchiveRecord> SqliteCloudStore::Archives(std::string_view slug, std::string_view vault) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement rows(db_, std::string("SELECT ") + kArchiveColumns +
                                  " FROM archives WHERE slug = :slug AND vault = :vault ORDER BY seq DESC");
  rows.Bind(":slug", slug).Bind(":vault", vault);
  std::vector<ArchiveRecord> archives;
  while (rows.Step()) archives.push_back(ReadArchive(rows));
  return archives;
}

// Matching slug and vault as well as id means an id from another vault finds nothing.
std::optional<ArchiveRecord> SqliteCloudStore::FindArchive(std::string_view slug, std::string_view vault,
                                                           std::string_view id) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement row(db_, std::string("SELECT ") + kArchiveColumns +
                                 " FROM archives WHERE id = :id AND slug = :slug AND vault = :vault");
  row.Bind(":id", id).Bind(":slug", slug).Bind(":vault", vault);
  if (!row.Step()) return std::nullopt;
  return ReadArchive(row);
}

// True only when a row went; a wrong vault or an id already removed gives false.
bool SqliteCloudStore::RemoveArchive(std::string_view slug, std::string_view vault, std::string_view id) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement remove(db_, "DELETE FROM archives WHERE id = :id AND slug = :slug AND vault = :vault");
  remove.Bind(":id", id).Bind(":slug", slug).Bind(":vault", vault);
  remove.Run();
  return sqlite3_changes(db_.Handle()) == 1;
}

// Every id across all slugs and vaults, in no set order.
std::vector<std::string> SqliteCloudStore::AllArchiveIds() {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement rows(db_, "SELECT id FROM archives");
  std::vector<std::string> ids;
  while (rows.Step()) ids.push_back(Text(rows, 0));
  return ids;
}

// The LEFT JOIN keeps vaults without archives, where COUNT gives 0 and COALESCE turns the null SUM
// and MAX into 0. Rows are sorted by vault name only.
std::vector<VaultSummary> SqliteCloudStore::Vaults() {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement rows(db_, "SELECT v.slug, v.name, COUNT(a.id), COALESCE(SUM(a.size), 0), "
                              "COALESCE(MAX(a.uploaded_at), 0) FROM vaults v LEFT JOIN archives a "
                              "ON a.slug = v.slug AND a.vault = v.name GROUP BY v.slug, v.name ORDER BY v.name");
  std::vector<VaultSummary> vaults;
  while (rows.Step())
    vaults.push_back({Text(rows, 0), Text(rows, 1), rows.ColumnInt(2), rows.ColumnInt(3), rows.ColumnInt(4)});
  return vaults;
}

std::optional<RoomRecord> SqliteCloudStore::FindRoom(std::string_view slug, std::string_view code) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement row(db_, "SELECT passkey_hash, created_at FROM rooms WHERE slug = :slug AND code = :code");
  row.Bind(":slug", slug).Bind(":code", code);
  if (!row.Step()) return std::nullopt;
  return RoomRecord{std::string(slug), std::string(code), Text(row, 0), row.ColumnInt(1)};
}

// As with ClaimVault, true only for the caller whose insert created the room; a later claim with
// another passkey hash changes nothing.
bool SqliteCloudStore::ClaimRoom(const RoomRecord &room) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement insert(db_, "INSERT OR IGNORE INTO rooms(slug, code, passkey_hash, created_at) "
                                "VALUES(:slug, :code, :hash, :at)");
  insert.Bind(":slug", room.slug).Bind(":code", room.code).Bind(":hash", room.passkey_hash).Bind(":at", room.created_at);
  insert.Run();
  return sqlite3_changes(db_.Handle()) == 1;
}

// Saves the machine's state, one row per machine in the room, overwritten by each later push with
// a fresh seq that makes it the room's newest. Then, in the same transaction, it either settles
// what the machine owed (take_queue false, result always empty) or hands it its follow-ups and the
// room's whole queue (take_queue true). follow may be null.
std::vector<std::string> SqliteCloudStore::Push(std::string_view slug, std::string_view code,
                                                std::string_view machine_id, std::string_view state, bool take_queue,
                                                std::int64_t now, const FollowUps *follow) {
  std::lock_guard<std::mutex> guard(mutex_);
  return InTransaction([&] {
    sqlite::Statement save(db_, "INSERT INTO room_states(slug, code, machine_id, state, pushed_at, seq) "
                                "VALUES(:slug, :code, :machine, :state, :at, :seq) "
                                "ON CONFLICT(slug, code, machine_id) DO UPDATE SET state = excluded.state, "
                                "pushed_at = excluded.pushed_at, seq = excluded.seq");
    save.Bind(":slug", slug).Bind(":code", code).Bind(":machine", machine_id).Bind(":state", state);
    save.Bind(":at", now).Bind(":seq", NextSeq(db_));
    save.Run();
    std::vector<std::string> actions;
    if (!take_queue) {
      // Follow-ups are released only when the owed text sent back equals what the store recorded
      // for this machine; an empty or stale owed text, or a null follow, changes nothing. Each of
      // follow's actions then goes to every other machine that has pushed to the room, keyed by
      // kind, so INSERT OR REPLACE keeps only the newest follow-up of each kind per member.
      if (follow && !follow->owed.empty() && OwedLocked(slug, code, machine_id) == follow->owed) {
        SetOwed(slug, code, machine_id, "");
        sqlite::Statement others(db_, "SELECT machine_id FROM room_states WHERE slug = :slug AND code = :code "
                                      "AND machine_id <> :machine");
        others.Bind(":slug", slug).Bind(":code", code).Bind(":machine", machine_id);
        std::vector<std::string> addressees;
        while (others.Step()) addressees.push_back(Text(others, 0));
        for (const std::string &addressee : addressees)
          for (const auto &[kind, action] : follow->actions) {
            sqlite::Statement address(db_, "INSERT OR REPLACE INTO room_follow_ups(slug, code, machine_id, kind, "
                                           "action, seq) VALUES(:slug, :code, :machine, :kind, :action, :seq)");
            address.Bind(":slug", slug).Bind(":code", code).Bind(":machine", addressee).Bind(":kind", kind);
            address.Bind(":action", action).Bind(":seq", NextSeq(db_));
            address.Run();
          }
      }
      return actions;
    }
    // Follow-ups addressed to this machine come first, in the order they were addressed, and are
    // deleted once read, so each is handed over once; if the transaction fails they stay.
    sqlite::Statement mine(db_, "SELECT action FROM room_follow_ups WHERE slug = :slug AND code = :code "
                                "AND machine_id = :machine ORDER BY seq");
    mine.Bind(":slug", slug).Bind(":code", code).Bind(":machine", machine_id);
    while (mine.Step()) actions.push_back(Text(mine, 0));
    sqlite::Statement handed(db_, "DELETE FROM room_follow_ups WHERE slug = :slug AND code = :code "
                                  "AND machine_id = :machine");
    handed.Bind(":slug", slug).Bind(":code", code).Bind(":machine", machine_id);
    handed.Run();
    std::vector<std::string> phone;
    // The room's queued actions are then taken whole, oldest first by id, and emptied: whichever
    // machine pulls first receives every one, and the next pull finds none.
    sqlite::Statement rows(db_, "SELECT action FROM room_actions WHERE slug = :slug AND code = :code ORDER BY id");
    rows.Bind(":slug", slug).Bind(":code", code);
    while (rows.Step()) phone.push_back(Text(rows, 0));
    sqlite::Statement clear(db_, "DELETE FROM room_actions WHERE slug = :slug AND code = :code");
    clear.Bind(":slug", slug).Bind(":code", code);
    clear.Run();
    // Taking queued actions sets this machine's owed text to what TouchedKinds derives from its
    // old owed text and these actions; a later push must echo that text for its follow-ups to
    // reach the others. An empty queue leaves owed as it was.
    if (!phone.empty()) SetOwed(slug, code, machine_id, TouchedKinds(OwedLocked(slug, code, machine_id), phone));
    // Result order: this machine's follow-ups, then the queued actions.
    actions.insert(actions.end(), std::make_move_iterator(phone.begin()), std::make_move_iterator(phone.end()));
    return actions;
  });
}

// Caller holds mutex_; returns an empty string both when nothing is owed and when the machine has
// no row in the room.
std::string SqliteCloudStore::OwedLocked(std::string_view slug, std::string_view code, std::string_view machine_id) {
  sqlite::Statement owed(db_, "SELECT owed FROM room_states WHERE slug = :slug AND code = :code "
                              "AND machine_id = :machine");
  owed.Bind(":slug", slug).Bind(":code", code).Bind(":machine", machine_id);
  return owed.Step() ? Text(owed, 0) : std::string();
}

// Caller holds mutex_; changes nothing when the machine has no state row, and Push always writes
// that row before calling it.
void SqliteCloudStore::SetOwed(std::string_view slug, std::string_view code, std::string_view machine_id,
                               const std::string &owed) {
  sqlite::Statement set(db_, "UPDATE room_states SET owed = :owed WHERE slug = :slug AND code = :code "
                             "AND machine_id = :machine");
  set.Bind(":owed", owed).Bind(":slug", slug).Bind(":code", code).Bind(":machine", machine_id);
  set.Run();
}

// Locking entry to OwedLocked for callers outside a transaction.
std::string SqliteCloudStore::OwedFollowUp(std::string_view slug, std::string_view code, std::string_view machine_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  return OwedLocked(slug, code, machine_id);
}

// Caller holds mutex_; Enqueue and View call it inside their transaction, so the count matches
// what they then write or show.
std::int64_t SqliteCloudStore::QueueLength(std::string_view slug, std::string_view code) {
  sqlite::Statement count(db_, "SELECT COUNT(*) FROM room_actions WHERE slug = :slug AND code = :code");
  count.Bind(":slug", slug).Bind(":code", code);
  count.Step();
  return count.ColumnInt(0);
}

// All or nothing against cap: with 3 queued, cap 5 and 3 new actions, 3 + 3 > 5 gives nullopt and
// nothing is inserted; with 2 new actions both go in and 5 is returned. The count and the inserts
// share one IMMEDIATE transaction, so two callers cannot both pass the check on the same old
// length. An empty list returns the current length, or nullopt if that already exceeds cap.
std::optional<std::int64_t> SqliteCloudStore::Enqueue(std::string_view slug, std::string_view code,
                                                      const std::vector<std::string> &actions, std::int64_t cap) {
  std::lock_guard<std::mutex> guard(mutex_);
  return InTransaction([&]() -> std::optional<std::int64_t> {
    std::int64_t length = QueueLength(slug, code);
    if (length + std::int64_t(actions.size()) > cap) return std::nullopt;
    for (const std::string &action : actions) {
      sqlite::Statement insert(db_, "INSERT INTO room_actions(slug, code, action) VALUES(:slug, :code, :action)");
      insert.Bind(":slug", slug).Bind(":code", code).Bind(":action", action);
      insert.Run();
    }
    return length + std::int64_t(actions.size());
  });
}

// Caller holds mutex_. Members are the machines that have pushed state to the room, most recent
// pusher first.
std::vector<RoomMember> SqliteCloudStore::MembersOf(std::string_view slug, std::string_view code) {
  sqlite::Statement rows(db_, "SELECT machine_id, pushed_at FROM room_states WHERE slug = :slug AND code = :code "
                              "ORDER BY seq DESC");
  rows.Bind(":slug", slug).Bind(":code", code);
  std::vector<RoomMember> members;
  while (rows.Step()) members.push_back({Text(rows, 0), rows.ColumnInt(1)});
  return members;
}

// A deferred BEGIN takes no write lock but makes the newest state, the members and the queue
// length one consistent read. The newest state is the last push by any member; state is left unset
// when nobody has pushed.
RoomView SqliteCloudStore::View(std::string_view slug, std::string_view code) {
  std::lock_guard<std::mutex> guard(mutex_);
  RoomView view;
  db_.Exec("BEGIN");
  try {
    sqlite::Statement newest(db_, "SELECT state FROM room_states WHERE slug = :slug AND code = :code "
                                  "ORDER BY seq DESC LIMIT 1");
    newest.Bind(":slug", slug).Bind(":code", code);
    if (newest.Step()) view.state = Text(newest, 0);
    view.members = MembersOf(slug, code);
    view.queued = QueueLength(slug, code);
  } catch (...) {
    db_.ExecIgnoringErrors("ROLLBACK");
    throw;
  }
  db_.Exec("COMMIT");
  return view;
}

// Rooms come ordered by code, then each is filled from MembersOf and QueueLength; last_push is the
// largest pushed_at among its members, 0 for a room nobody has pushed to. These reads run outside
// a transaction, each standing on its own, unlike View.
std::vector<RoomSummary> SqliteCloudStore::Rooms() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<RoomSummary> rooms;
  sqlite::Statement rows(db_, "SELECT slug, code FROM rooms ORDER BY code");
  while (rows.Step()) rooms.push_back({Text(rows, 0), Text(rows, 1), {}, 0, 0});
  for (RoomSummary &room : rooms) {
    room.members = MembersOf(room.slug, room.code);
    for (const RoomMember &member : room.members) room.last_push = std::max(room.last_push, member.last_push);
    room.queued = QueueLength(room.slug, room.code);
  }
  return rooms;
}

// New tickets start unhandled; a ref already in use fails on the primary key and the rollback
// undoes the seq bump.
void SqliteCloudStore::AddTicket(const TicketRecord &ticket) {
  std::lock_guard<std::mutex> guard(mutex_);
  InTransaction([&] {
    sqlite::Statement insert(db_, "INSERT INTO tickets(ref, kind, machine_id, fields, created_at, handled, seq) "
                                  "VALUES(:ref, :kind, :machine, :fields, :at, 0, :seq)");
    insert.Bind(":ref", ticket.ref).Bind(":kind", ticket.kind).Bind(":machine", ticket.machine_id);
    insert.Bind(":fields", ticket.fields).Bind(":at", ticket.created_at).Bind(":seq", NextSeq(db_));
    insert.Run();
  });
}

// An empty search matches every ticket; otherwise the search must occur in ref, machine id and
// fields joined by spaces, so a term spanning the joint matches too. Newest first, at most limit
// rows; in SQLite a negative LIMIT means no cap.
std::vector<TicketRecord> SqliteCloudStore::Tickets(std::string_view search, std::int64_t limit) {
  std::lock_guard<std::mutex> guard(mutex_);
  // instr on lower-cased text: the search is a plain substring, so "%" or "_"
  // in it mean themselves.
  sqlite::Statement rows(db_, "SELECT ref, kind, machine_id, fields, created_at, handled FROM tickets "
                              "WHERE :search = '' OR instr(lower(ref || ' ' || machine_id || ' ' || fields), "
                              "lower(:search)) > 0 ORDER BY seq DESC LIMIT :limit");
  rows.Bind(":search", search).Bind(":limit", limit);
  std::vector<TicketRecord> tickets;
  while (rows.Step()) tickets.push_back(ReadTicket(rows));
  return tickets;
}

// False when no ticket has that ref; setting the value a ticket already has still counts as a
// changed row and gives true.
bool SqliteCloudStore::MarkHandled(std::string_view ref, bool handled) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement update(db_, "UPDATE tickets SET handled = :handled WHERE ref = :ref");
  update.Bind(":handled", std::int64_t(handled ? 1 : 0)).Bind(":ref", ref);
  update.Run();
  return sqlite3_changes(db_.Handle()) == 1;
}

// Publishing the same slug, channel and version again replaces that release whole, with a new seq
// that puts it first in Releases.
void SqliteCloudStore::AddRelease(const ReleaseRecord &release) {
  std::lock_guard<std::mutex> guard(mutex_);
  InTransaction([&] {
    sqlite::Statement insert(db_, "INSERT OR REPLACE INTO releases(slug, channel, version, notes, exe_file, "
                                  "exe_sha256, exe_sig, exe_size, shell_file, shell_sha256, shell_sig, published_at, "
                                  "seq) VALUES(:slug, :channel, :version, :notes, :exe, :exe_sha, :exe_sig, "
                                  ":exe_size, :shell, :shell_sha, :shell_sig, :at, :seq)");
    insert.Bind(":slug", release.slug).Bind(":channel", release.channel).Bind(":version", release.version);
    insert.Bind(":notes", release.notes).Bind(":exe", release.exe_file).Bind(":exe_sha", release.exe_sha256);
    insert.Bind(":exe_sig", release.exe_sig).Bind(":exe_size", release.exe_size).Bind(":shell", release.shell_file);
    insert.Bind(":shell_sha", release.shell_sha256).Bind(":shell_sig", release.shell_sig);
    insert.Bind(":at", release.published_at).Bind(":seq", NextSeq(db_));
    insert.Run();
  });
}

// The highest version by CompareVersions, not the last one published; on a tie the row met first
// is kept. nullopt when the channel has no release.
std::optional<ReleaseRecord> SqliteCloudStore::LatestRelease(std::string_view slug, std::string_view channel) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement rows(db_, std::string("SELECT ") + kReleaseColumns +
                                  " FROM releases WHERE slug = :slug AND channel = :channel");
  rows.Bind(":slug", slug).Bind(":channel", channel);
  std::optional<ReleaseRecord> latest;
  while (rows.Step()) {
    ReleaseRecord release = ReadRelease(rows);
    if (!latest || CompareVersions(release.version, latest->version) > 0) latest = std::move(release);
  }
  return latest;
}

// All releases, the most recently published or replaced first.
std::vector<ReleaseRecord> SqliteCloudStore::Releases() {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement rows(db_, std::string("SELECT ") + kReleaseColumns + " FROM releases ORDER BY seq DESC");
  std::vector<ReleaseRecord> releases;
  while (rows.Step()) releases.push_back(ReadRelease(rows));
  return releases;
}

// Adding a hash that is already known keeps its first created_at.
void SqliteCloudStore::AddAdminToken(std::string_view token_sha256, std::int64_t now) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement insert(db_, "INSERT OR IGNORE INTO admin_tokens(token_sha256, created_at) VALUES(:hash, :at)");
  insert.Bind(":hash", token_sha256).Bind(":at", now);
  insert.Run();
}

bool SqliteCloudStore::AdminTokenKnown(std::string_view token_sha256) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement row(db_, "SELECT 1 FROM admin_tokens WHERE token_sha256 = :hash");
  row.Bind(":hash", token_sha256);
  return row.Step();
}

// A key with no row reads as an empty AttemptCount.
AttemptCount SqliteCloudStore::Read(std::string_view key) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement row(db_, "SELECT count FROM attempts WHERE key = :key");
  row.Bind(":key", key);
  return row.Step() ? ParseAttemptCount(row.ColumnText(0)) : AttemptCount{};
}

// Read, change and write back share one transaction, so two failures on one key cannot both start
// from the same old count. A count left with no failures and no lockouts is deleted rather than
// stored, and the age sweep runs only when something was saved.
void SqliteCloudStore::Change(std::string_view key, std::int64_t now_ms,
                              const std::function<void(AttemptCount &)> &change) {
  std::lock_guard<std::mutex> guard(mutex_);
  InTransaction([&] {
    AttemptCount count;
    {
      sqlite::Statement row(db_, "SELECT count FROM attempts WHERE key = :key");
      row.Bind(":key", key);
      if (row.Step()) count = ParseAttemptCount(row.ColumnText(0));
    }
    change(count);
    if (count.failures.empty() && count.lockouts == 0) {
      sqlite::Statement remove(db_, "DELETE FROM attempts WHERE key = :key");
      remove.Bind(":key", key).Run();
      return;
    }
    sqlite::Statement save(db_, "INSERT INTO attempts(key, count, changed_at) VALUES(:key, :count, :at) "
                                "ON CONFLICT(key) DO UPDATE SET count = excluded.count, changed_at = excluded.changed_at");
    save.Bind(":key", key).Bind(":count", FormatAttemptCount(count)).Bind(":at", now_ms).Run();
    // Counts no failure has changed for a day are dropped (any window and
    // lockout is far shorter), so guesses at many names do not pile up.
    sqlite::Statement aged(db_, "DELETE FROM attempts WHERE changed_at < :before");
    // With now_ms at 100,000,000, every count last changed before 13,600,000 is deleted.
    aged.Bind(":before", now_ms - kAttemptsKeptMs).Run();
  });
}

// Drops the key's count outright, whatever it holds.
void SqliteCloudStore::Forget(std::string_view key) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement remove(db_, "DELETE FROM attempts WHERE key = :key");
  remove.Bind(":key", key).Run();
}

// Each new session first sweeps out those expiring at or before now; a session hash already
// present takes the new expiry.
void SqliteCloudStore::AddSession(std::string_view session_sha256, std::int64_t expires_at, std::int64_t now) {
  std::lock_guard<std::mutex> guard(mutex_);
  InTransaction([&] {
    sqlite::Statement expired(db_, "DELETE FROM admin_sessions WHERE expires_at <= :now");
    expired.Bind(":now", now).Run();
    sqlite::Statement insert(db_, "INSERT OR REPLACE INTO admin_sessions(session_sha256, expires_at) "
                                  "VALUES(:hash, :expires)");
    insert.Bind(":hash", session_sha256).Bind(":expires", expires_at).Run();
  });
}

// A session is live only while expires_at is strictly after now, which matches the sweep in
// AddSession.
bool SqliteCloudStore::SessionKnown(std::string_view session_sha256, std::int64_t now) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement row(db_, "SELECT 1 FROM admin_sessions WHERE session_sha256 = :hash AND expires_at > :now");
  row.Bind(":hash", session_sha256).Bind(":now", now);
  return row.Step();
}

void SqliteCloudStore::RemoveSession(std::string_view session_sha256) {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite::Statement remove(db_, "DELETE FROM admin_sessions WHERE session_sha256 = :hash");
  remove.Bind(":hash", session_sha256).Run();
}

// Sliding window per sender: sends at or before now − window are purged for every sender; if this
// sender still has limit or more, it returns how long until its oldest send leaves the window, at
// least 1, and otherwise records the send and returns 0. Example: window 60, limit 3, sends at 10,
// 20, 30 and now 50: three remain, so it returns 60 − (50 − 10) = 20; at 70 the send at 10 is
// purged and a new one is recorded.
std::int64_t SqliteCloudStore::TakeDeskSlot(std::string_view sender, std::int64_t now, std::int64_t window,
                                            std::int64_t limit) {
  std::lock_guard<std::mutex> guard(mutex_);
  return InTransaction([&]() -> std::int64_t {
    sqlite::Statement aged(db_, "DELETE FROM desk_sends WHERE sent_at <= :before");
    aged.Bind(":before", now - window).Run();
    sqlite::Statement count(db_, "SELECT COUNT(*), COALESCE(MIN(sent_at), 0) FROM desk_sends WHERE sender = :sender");
    count.Bind(":sender", sender);
    count.Step();
    if (count.ColumnInt(0) >= limit) return std::max<std::int64_t>(1, window - (now - count.ColumnInt(1)));
    sqlite::Statement insert(db_, "INSERT INTO desk_sends(sender, sent_at) VALUES(:sender, :at)");
    insert.Bind(":sender", sender).Bind(":at", now).Run();
    return 0;
  });
}

// Copies the write-ahead log into the database file and truncates the log, so it does not keep
// growing between checkpoints.
void SqliteCloudStore::Checkpoint() {
  std::lock_guard<std::mutex> guard(mutex_);
  db_.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace zavora::cloud
