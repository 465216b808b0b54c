/*
 * Keeps the cloud service's records and uploaded bytes in PostgreSQL: vaults and their archives,
 * rooms with their members' pushed states, queued actions and follow-ups, support tickets,
 * releases, admin tokens and sessions, failure counts and desk send slots. Each public method
 * borrows a pooled connection through Use, which turns database errors into StoreUnavailable or
 * StoreError and retries once when a reused idle connection turns out to be closed. The
 * constructor brings the schema up to kSchemaVersion before any other call. Blob bytes are stored
 * as numbered 1 MiB parts: PgBlobWriter writes them on a connection of its own inside one
 * transaction, and PgBlobReader fetches them back one part per pooled call.
 */
#include "cloud/PgCloudStore.hpp"

#include "cloud/ReleaseRules.hpp"
#include "cloud/RoomActions.hpp"
#include "outside/Crypto.hpp"

#include <algorithm>

namespace zavora::cloud {

namespace {

// The schema by version: each step brings a database of the version before
// it to its own, inside the start's transaction.
constexpr const char *kVersion1 = R"sql(
CREATE SEQUENCE row_order;
CREATE TABLE vaults(
  slug text NOT NULL, name text NOT NULL, proof_hash text NOT NULL, created_at bigint NOT NULL,
  PRIMARY KEY(slug, name));
CREATE TABLE archives(
  id text PRIMARY KEY, slug text NOT NULL, vault text NOT NULL, filename text NOT NULL,
  device_name text NOT NULL, app_version text NOT NULL, size bigint NOT NULL, uploaded_at bigint NOT NULL,
  seq bigint NOT NULL DEFAULT nextval('row_order'));
CREATE INDEX archives_by_vault ON archives(slug, vault, seq);
CREATE TABLE blob_chunks(name text NOT NULL, part integer NOT NULL, data bytea NOT NULL, PRIMARY KEY(name, part));
CREATE TABLE rooms(
  slug text NOT NULL, code text NOT NULL, passkey_hash text NOT NULL, created_at bigint NOT NULL,
  PRIMARY KEY(slug, code));
CREATE TABLE room_states(
  slug text NOT NULL, code text NOT NULL, machine_id text NOT NULL, state text COMPRESSION lz4 NOT NULL,
  state_sha256 text NOT NULL, pushed_at bigint NOT NULL, seq bigint NOT NULL, PRIMARY KEY(slug, code, machine_id));
CREATE TABLE room_actions(
  id bigserial PRIMARY KEY, slug text NOT NULL, code text NOT NULL, action text NOT NULL);
CREATE INDEX room_actions_by_room ON room_actions(slug, code, id);
CREATE TABLE tickets(
  ref text PRIMARY KEY, kind text NOT NULL, machine_id text NOT NULL, fields text NOT NULL,
  created_at bigint NOT NULL, handled boolean NOT NULL DEFAULT false,
  seq bigint NOT NULL DEFAULT nextval('row_order'));
CREATE TABLE releases(
  slug text NOT NULL, channel text NOT NULL, version text NOT NULL, notes text NOT NULL,
  exe_file text NOT NULL, exe_sha256 text NOT NULL, exe_sig text NOT NULL, exe_size bigint NOT NULL,
  shell_file text NOT NULL, shell_sha256 text NOT NULL, shell_sig text NOT NULL, published_at bigint NOT NULL,
  seq bigint NOT NULL, PRIMARY KEY(slug, channel, version));
CREATE TABLE admin_tokens(token_sha256 text PRIMARY KEY, created_at bigint NOT NULL);
CREATE TABLE admin_sessions(session_sha256 text PRIMARY KEY, expires_at bigint NOT NULL);
CREATE TABLE attempts(key text PRIMARY KEY, count text NOT NULL, changed_at bigint NOT NULL DEFAULT 0);
CREATE INDEX attempts_by_age ON attempts(changed_at);
CREATE TABLE desk_sends(id bigserial PRIMARY KEY, sender text NOT NULL, sent_at bigint NOT NULL);
CREATE INDEX desk_sends_by_sender ON desk_sends(sender, sent_at);
)sql";

// What a member owes the room after taking its actions, and the follow-ups
// addressed to one member (RoomActions.hpp).
constexpr const char *kVersion2 = R"sql(
ALTER TABLE room_states ADD COLUMN owed text NOT NULL DEFAULT '';
CREATE TABLE room_follow_ups(
  slug text NOT NULL, code text NOT NULL, machine_id text NOT NULL, kind text NOT NULL, action text NOT NULL,
  seq bigint NOT NULL DEFAULT nextval('row_order'), PRIMARY KEY(slug, code, machine_id, kind));
)sql";

// Order matters: step i (from 0) brings a database at version i to version i + 1, so a new schema
// change is appended here and never edits an earlier step.
constexpr const char *kSchemaSteps[] = {kVersion1, kVersion2};
// Derived from the array's length, so with two steps the current version is 2.
constexpr std::int64_t kSchemaVersion = std::size(kSchemaSteps);
// Instances starting at once take turns at the schema under this lock.
constexpr const char *kSchemaLock = "SELECT pg_advisory_xact_lock(2026122601)";

// Archive and release bytes go into the database in parts of this size: big
// enough that a 200 MiB archive is 200 rows, small enough that a part in
// flight costs little memory.
constexpr std::size_t kChunkBytes = 1 << 20;

// Copies the cell's text into an owned string, since the view the result hands out lives only as
// long as that result.
std::string Str(const pg::Result &result, int row, int column) { return std::string(result.Text(row, column)); }

constexpr const char *kArchiveColumns = "id, slug, vault, filename, device_name, app_version, size, uploaded_at";

// Column positions follow the select lists of kArchives and kFindArchive; a change to either
// select's column order must be made here too.
ArchiveRecord ReadArchive(const pg::Result &r, int row) {
  ArchiveRecord archive;
  archive.id = Str(r, row, 0);
  archive.slug = Str(r, row, 1);
  archive.vault = Str(r, row, 2);
  archive.filename = Str(r, row, 3);
  archive.device_name = Str(r, row, 4);
  archive.app_version = Str(r, row, 5);
  archive.size = r.Int(row, 6);
  archive.uploaded_at = r.Int(row, 7);
  return archive;
}

// Positions follow the select lists of kChannelReleases and kReleases, both twelve columns in the
// same order.
ReleaseRecord ReadRelease(const pg::Result &r, int row) {
  ReleaseRecord release;
  release.slug = Str(r, row, 0);
  release.channel = Str(r, row, 1);
  release.version = Str(r, row, 2);
  release.notes = Str(r, row, 3);
  release.exe_file = Str(r, row, 4);
  release.exe_sha256 = Str(r, row, 5);
  release.exe_sig = Str(r, row, 6);
  release.exe_size = r.Int(row, 7);
  release.shell_file = Str(r, row, 8);
  release.shell_sha256 = Str(r, row, 9);
  release.shell_sig = Str(r, row, 10);
  release.published_at = r.Int(row, 11);
  return release;
}

// A boolean column arrives in PostgreSQL's text form, where true is "t", so any other text reads
// as not handled.
TicketRecord ReadTicket(const pg::Result &r, int row) {
  TicketRecord ticket;
  ticket.ref = Str(r, row, 0);
  ticket.kind = Str(r, row, 1);
  ticket.machine_id = Str(r, row, 2);
  ticket.fields = Str(r, row, 3);
  ticket.created_at = r.Int(row, 4);
  ticket.handled = r.Text(row, 5) == "t";
  return ticket;
}

// Every statement the store runs, prepared once per connection.
const pg::Query kFindVault{"find_vault", "SELECT proof_hash, created_at FROM vaults WHERE slug = $1 AND name = $2"};
// ON CONFLICT DO NOTHING makes a second claim of the same (slug, name) affect no row, which is how
// ClaimVault tells the first claimer from the rest.
const pg::Query kClaimVault{"claim_vault",
                            "INSERT INTO vaults(slug, name, proof_hash, created_at) VALUES($1, $2, $3, $4) "
                            "ON CONFLICT DO NOTHING"};
const pg::Query kAddArchive{"add_archive",
                            "INSERT INTO archives(id, slug, vault, filename, device_name, app_version, size, "
                            "uploaded_at) VALUES($1, $2, $3, $4, $5, $6, $7, $8)"};
// seq comes from row_order at insert, so the newest archive of the vault is listed first.
const pg::Query kArchives{"archives",
                          "SELECT id, slug, vault, filename, device_name, app_version, size, uploaded_at "
                          "FROM archives WHERE slug = $1 AND vault = $2 ORDER BY seq DESC"};
// The id must also belong to the given slug and vault, so an id from another vault finds nothing.
const pg::Query kFindArchive{"find_archive",
                             "SELECT id, slug, vault, filename, device_name, app_version, size, uploaded_at "
                             "FROM archives WHERE id = $1 AND slug = $2 AND vault = $3"};
const pg::Query kRemoveArchive{"remove_archive", "DELETE FROM archives WHERE id = $1 AND slug = $2 AND vault = $3"};
// Removes every part of the blob in one statement; archive blobs are named by the archive's id.
const pg::Query kRemoveBlob{"remove_blob", "DELETE FROM blob_chunks WHERE name = $1"};
const pg::Query kAddChunk{"add_chunk", "INSERT INTO blob_chunks(name, part, data) VALUES($1, $2, $3)"};
const pg::Query kReadChunk{"read_chunk", "SELECT data FROM blob_chunks WHERE name = $1 AND part = $2", true};
// OpenBlob takes this count as the number of parts to read, numbered from 0.
const pg::Query kBlobParts{"blob_parts", "SELECT COUNT(*) FROM blob_chunks WHERE name = $1"};
const pg::Query kAllArchiveIds{"all_archive_ids", "SELECT id FROM archives"};
// The LEFT JOIN keeps vaults without archives; for them COUNT gives 0 and COALESCE turns the empty
// SUM and MAX into 0.
const pg::Query kVaults{"vaults",
                        "SELECT v.slug, v.name, COUNT(a.id), COALESCE(SUM(a.size), 0), "
                        "COALESCE(MAX(a.uploaded_at), 0) FROM vaults v LEFT JOIN archives a "
                        "ON a.slug = v.slug AND a.vault = v.name GROUP BY v.slug, v.name ORDER BY v.name"};
const pg::Query kFindRoom{"find_room", "SELECT passkey_hash, created_at FROM rooms WHERE slug = $1 AND code = $2"};
const pg::Query kClaimRoom{"claim_room",
                           "INSERT INTO rooms(slug, code, passkey_hash, created_at) VALUES($1, $2, $3, $4) "
                           "ON CONFLICT DO NOTHING"};
// A member's state is several MB: a push whose state is the one already kept
// (most pushes: a shop's state rarely changes from one minute to the next)
// only moves the push's time and order, so the state is neither sent again
// nor rewritten (its TOAST rows and WAL stay untouched).
const pg::Query kTouchState{"touch_state",
                            "UPDATE room_states SET pushed_at = $4, seq = nextval('row_order') "
                            "WHERE slug = $1 AND code = $2 AND machine_id = $3 AND state_sha256 = $5"};
// A new member gets its row; a member whose state changed has state, hash, time and order
// replaced, with seq taking the nextval drawn in VALUES.
const pg::Query kSaveState{"save_state",
                           "INSERT INTO room_states(slug, code, machine_id, state, state_sha256, pushed_at, seq) "
                           "VALUES($1, $2, $3, $4, $5, $6, nextval('row_order')) "
                           "ON CONFLICT(slug, code, machine_id) DO UPDATE SET state = excluded.state, "
                           "state_sha256 = excluded.state_sha256, pushed_at = excluded.pushed_at, seq = excluded.seq"};
// One statement selects the room's queued actions that no other push holds,
// locks and deletes them: two pushes at once (on any instances) never get
// the same action, and one that finds rows locked by another simply leaves
// them to it.
const pg::Query kTakeQueue{"take_queue",
                           "DELETE FROM room_actions WHERE id IN (SELECT id FROM room_actions "
                           "WHERE slug = $1 AND code = $2 ORDER BY id FOR UPDATE SKIP LOCKED) RETURNING id, action"};
// A member's follow-ups leave with the push that takes them; the member's
// row, locked by that push's write of its state, keeps two of its pushes
// from taking them twice.
const pg::Query kTakeFollowUps{"take_follow_ups",
                               "DELETE FROM room_follow_ups WHERE slug = $1 AND code = $2 AND machine_id = $3 "
                               "RETURNING seq, action"};
const pg::Query kOwed{"owed", "SELECT owed FROM room_states WHERE slug = $1 AND code = $2 AND machine_id = $3"};
const pg::Query kSetOwed{"set_owed",
                         "UPDATE room_states SET owed = $4 WHERE slug = $1 AND code = $2 AND machine_id = $3"};
// Clears owed only when it still holds the value the caller saw and that value is not empty, so of
// two pushes carrying the same owed value only one affects a row.
const pg::Query kSettleOwed{"settle_owed",
                            "UPDATE room_states SET owed = '' WHERE slug = $1 AND code = $2 AND machine_id = $3 "
                            "AND owed = $4 AND owed <> ''"};
const pg::Query kOtherMembers{"other_members",
                              "SELECT machine_id FROM room_states WHERE slug = $1 AND code = $2 AND machine_id <> $3"};
// A member keeps one follow-up per kind: a newer action of the same kind replaces the older and
// takes a new seq, placing it after the member's other follow-ups.
const pg::Query kAddressFollowUp{"address_follow_up",
                                 "INSERT INTO room_follow_ups(slug, code, machine_id, kind, action) "
                                 "VALUES($1, $2, $3, $4, $5) ON CONFLICT(slug, code, machine_id, kind) "
                                 "DO UPDATE SET action = excluded.action, seq = nextval('row_order')"};
const pg::Query kLockRoom{"lock_room", "SELECT 1 FROM rooms WHERE slug = $1 AND code = $2 FOR UPDATE"};
const pg::Query kQueueLength{"queue_length", "SELECT COUNT(*) FROM room_actions WHERE slug = $1 AND code = $2"};
const pg::Query kEnqueue{"enqueue", "INSERT INTO room_actions(slug, code, action) VALUES($1, $2, $3)"};
// The state of whichever member pushed last, as seq is drawn anew on every push, touch or save.
const pg::Query kNewestState{"newest_state",
                             "SELECT state FROM room_states WHERE slug = $1 AND code = $2 ORDER BY seq DESC LIMIT 1"};
const pg::Query kMembers{"members",
                         "SELECT machine_id, pushed_at FROM room_states WHERE slug = $1 AND code = $2 "
                         "ORDER BY seq DESC"};
const pg::Query kRooms{"rooms", "SELECT slug, code FROM rooms ORDER BY code"};
const pg::Query kAddTicket{"add_ticket",
                           "INSERT INTO tickets(ref, kind, machine_id, fields, created_at) VALUES($1, $2, $3, $4, $5)"};
// strpos on lower-cased text: the search is a plain substring, so "%" or "_"
// in it mean themselves.
const pg::Query kTickets{"tickets",
                         "SELECT ref, kind, machine_id, fields, created_at, handled FROM tickets "
                         "WHERE $1 = '' OR strpos(lower(ref || ' ' || machine_id || ' ' || fields), lower($1)) > 0 "
                         "ORDER BY seq DESC LIMIT $2"};
// The flag is passed as the text "true" or "false" for the server to read as a boolean.
const pg::Query kMarkHandled{"mark_handled", "UPDATE tickets SET handled = $1 WHERE ref = $2"};
// Publishing a version that already exists in the channel replaces all its fields and gives it a
// new seq, so it lists as the newest release again.
const pg::Query kAddRelease{
    "add_release",
    "INSERT INTO releases(slug, channel, version, notes, exe_file, exe_sha256, exe_sig, exe_size, shell_file, "
    "shell_sha256, shell_sig, published_at, seq) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
    "nextval('row_order')) ON CONFLICT(slug, channel, version) DO UPDATE SET notes = excluded.notes, "
    "exe_file = excluded.exe_file, exe_sha256 = excluded.exe_sha256, exe_sig = excluded.exe_sig, "
    "exe_size = excluded.exe_size, shell_file = excluded.shell_file, shell_sha256 = excluded.shell_sha256, "
    "shell_sig = excluded.shell_sig, published_at = excluded.published_at, seq = excluded.seq"};
// No ORDER BY: LatestRelease picks the newest by comparing versions, not by row order.
const pg::Query kChannelReleases{
    "channel_releases",
    "SELECT slug, channel, version, notes, exe_file, exe_sha256, exe_sig, exe_size, shell_file, shell_sha256, "
    "shell_sig, published_at FROM releases WHERE slug = $1 AND channel = $2"};
const pg::Query kReleases{
    "releases",
    "SELECT slug, channel, version, notes, exe_file, exe_sha256, exe_sig, exe_size, shell_file, shell_sha256, "
    "shell_sig, published_at FROM releases ORDER BY seq DESC"};
const pg::Query kAddAdminToken{"add_admin_token",
                               "INSERT INTO admin_tokens(token_sha256, created_at) VALUES($1, $2) "
                               "ON CONFLICT DO NOTHING"};
const pg::Query kAdminTokenKnown{"admin_token_known", "SELECT 1 FROM admin_tokens WHERE token_sha256 = $1"};
const pg::Query kReadAttempts{"read_attempts", "SELECT count FROM attempts WHERE key = $1"};
// Creates the key's row with an empty count when missing, so kLockAttempts always has a row to
// lock.
const pg::Query kTouchAttempts{"touch_attempts",
                               "INSERT INTO attempts(key, count) VALUES($1, '') ON CONFLICT DO NOTHING"};
const pg::Query kLockAttempts{"lock_attempts", "SELECT count FROM attempts WHERE key = $1 FOR UPDATE"};
const pg::Query kSaveAttempts{"save_attempts", "UPDATE attempts SET count = $2, changed_at = $3 WHERE key = $1"};
// Rows another change holds are left to a later sweep (waiting for them
// could deadlock two changes that each sweep the other's key).
const pg::Query kAgeAttempts{"age_attempts",
                             "DELETE FROM attempts WHERE key IN (SELECT key FROM attempts WHERE changed_at < $1 "
                             "FOR UPDATE SKIP LOCKED)"};
const pg::Query kForgetAttempts{"forget_attempts", "DELETE FROM attempts WHERE key = $1"};
// Uses <= where kSessionKnown uses >, so a session whose expiry equals now is both unknown and
// removed.
const pg::Query kExpireSessions{"expire_sessions", "DELETE FROM admin_sessions WHERE expires_at <= $1"};
const pg::Query kAddSession{"add_session",
                            "INSERT INTO admin_sessions(session_sha256, expires_at) VALUES($1, $2) "
                            "ON CONFLICT(session_sha256) DO UPDATE SET expires_at = excluded.expires_at"};
const pg::Query kSessionKnown{"session_known",
                              "SELECT 1 FROM admin_sessions WHERE session_sha256 = $1 AND expires_at > $2"};
const pg::Query kRemoveSession{"remove_session", "DELETE FROM admin_sessions WHERE session_sha256 = $1"};
// The sends of one sender take turns under a lock of their own, so that two
// instances cannot both take the last slot.
const pg::Query kLockSender{"lock_sender", "SELECT pg_advisory_xact_lock(2026122602, hashtext($1))"};
// Drops the sender's sends at or before now minus the window, leaving only those inside it to be
// counted.
const pg::Query kAgeDeskSends{"age_desk_sends", "DELETE FROM desk_sends WHERE sender = $1 AND sent_at <= $2"};
const pg::Query kCountDeskSends{"count_desk_sends",
                                "SELECT COUNT(*), COALESCE(MIN(sent_at), 0) FROM desk_sends WHERE sender = $1"};
const pg::Query kAddDeskSend{"add_desk_send", "INSERT INTO desk_sends(sender, sent_at) VALUES($1, $2)"};

// Counts no failure has changed for this long are dropped (any window and
// lockout is far shorter), so guesses at many names from many addresses do
// not pile up rows.
constexpr std::int64_t kAttemptsKeptMs = 24ll * 3600 * 1000;

// A count with no failures and no lockouts carries nothing worth storing, so Change deletes its
// row instead of saving it.
bool IsFresh(const AttemptCount &count) { return count.failures.empty() && count.lockouts == 0; }

}  // namespace

// Runs work on a pooled connection and returns its result. Errors of pg::Error become
// StoreUnavailable when the connection was lost and StoreError otherwise; other exceptions pass
// through unchanged. The loop turns a second time only through the continue in the inner catch.
template <typename Work>
auto PgCloudStore::Use(Work &&work) -> decltype(work(std::declval<pg::Connection &>())) {
  for (int attempt = 0;; ++attempt) {
    std::uint64_t sent_before = 0;
    bool reused = false;
    try {
      // A failure here, while taking a connection, goes straight to the outer catch and is never
      // retried.
      pg::Lease lease = pool_.Acquire();
      // Only a reused connection can have been closed by the server while idle; a fresh one that
      // fails is a real outage.
      reused = lease.Reused();
      // Counts statements sent before the work, so the retry test can tell whether the work got
      // past its first statement.
      sent_before = lease->Sent();
      try {
        return work(*lease);
      } catch (const pg::Error &error) {
        // A connection the server closed while it was idle fails at its
        // first statement, before anything of the call ran: one more try on
        // a new connection is safe then, and only then.
        if (error.ConnectionLost() && reused && attempt == 0 && lease->Sent() - sent_before <= 1) continue;
        // Rethrown to the outer catch below, which converts it; this includes a lost connection on
        // the second try, where attempt is 1.
        throw;
      }
    } catch (const pg::Error &error) {
      // Example: the retry also found the database unreachable, so callers see StoreUnavailable
      // rather than a generic failure.
      if (error.ConnectionLost())
        throw StoreUnavailable(std::string("The service's database is out of reach: ") + error.what());
      throw StoreError(std::string("The service's database failed: ") + error.what());
    }
  }
}

// The schema is applied before the object is usable; a database newer than this code makes the
// constructor throw.
PgCloudStore::PgCloudStore(const std::string &conninfo, std::size_t connections) : pool_(conninfo, connections) {
  ApplySchema();
}

PgCloudStore::~PgCloudStore() = default;

// The schema version this build writes and expects.
std::int64_t PgCloudStore::KnownSchemaVersion() noexcept { return kSchemaVersion; }

// Runs all pending steps and the version update in one transaction, so a failing step leaves the
// database at its old version with nothing half applied (PostgreSQL runs DDL inside transactions).
void PgCloudStore::ApplySchema() {
  Use([&](pg::Connection &db) {
    pg::Transaction transaction(db);
    // The transaction-level advisory lock is held until commit, so a second instance starting at
    // once waits here and then reads the version the first one wrote.
    db.Exec(kSchemaLock);
    db.Exec("CREATE TABLE IF NOT EXISTS schema_version(version integer NOT NULL)");
    pg::Result row = db.RunOnce("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    const std::int64_t found = row.Int(0, 0);
    // A database written by a newer build is left untouched rather than run with a schema this
    // code does not know.
    if (found > kSchemaVersion) throw StoreError(NewerSchemaMessage(found, kSchemaVersion));
    // Example: found = 1 runs only kSchemaSteps[1]; found = 0 on an empty database runs both steps
    // in order; found = 2 runs none.
    for (std::int64_t version = found + 1; version <= kSchemaVersion; ++version) db.Exec(kSchemaSteps[version - 1]);
    // The table keeps a single row, replaced only when a step ran.
    if (found < kSchemaVersion) {
      db.Exec("DELETE FROM schema_version");
      db.RunOnce("INSERT INTO schema_version(version) VALUES($1)", {kSchemaVersion});
    }
    transaction.Commit();
  });
}

// The slug and name are echoed back from the arguments; only the proof hash and time come from the
// row.
std::optional<VaultRecord> PgCloudStore::FindVault(std::string_view slug, std::string_view name) {
  return Use([&](pg::Connection &db) -> std::optional<VaultRecord> {
    pg::Result row = db.Run(kFindVault, {slug, name});
    if (row.Rows() == 0) return std::nullopt;
    return VaultRecord{std::string(slug), std::string(name), Str(row, 0, 0), row.Int(0, 1)};
  });
}

// True only for the call whose insert made the row; a vault claimed earlier or in parallel returns
// false and keeps its first proof hash.
bool PgCloudStore::ClaimVault(const VaultRecord &vault) {
  return Use([&](pg::Connection &db) {
    return db.Run(kClaimVault, {vault.slug, vault.name, vault.proof_hash, vault.created_at}).Affected() == 1;
  });
}

// Shared by AddArchive and PgBlobWriter::Commit, which lists an archive in the same transaction as
// its bytes.
static void InsertArchive(pg::Connection &db, const ArchiveRecord &a) {
  db.Run(kAddArchive, {a.id, a.slug, a.vault, a.filename, a.device_name, a.app_version, a.size, a.uploaded_at});
}

void PgCloudStore::AddArchive(const ArchiveRecord &archive) {
  Use([&](pg::Connection &db) { InsertArchive(db, archive); });
}

// Newest first; an unknown vault gives an empty list.
std::vector<ArchiveRecord> PgCloudStore::Archives(std::string_view slug, std::string_view vault) {
  return Use([&](pg::Connection &db) {
    pg::Result rows = db.Run(kArchives, {slug, vault});
    std::vector<ArchiveRecord> archives;
    for (int i = 0; i < rows.Rows(); ++i) archives.push_back(ReadArchive(rows, i));
    return archives;
  });
}

// Parameters are passed in the query's order: id first, then slug and vault.
std::optional<ArchiveRecord> PgCloudStore::FindArchive(std::string_view slug, std::string_view vault,
                                                       std::string_view id) {
  return Use([&](pg::Connection &db) -> std::optional<ArchiveRecord> {
    pg::Result row = db.Run(kFindArchive, {id, slug, vault});
    if (row.Rows() == 0) return std::nullopt;
    return ReadArchive(row, 0);
  });
}

// The archive's row and its blob parts go together in one transaction; false means no archive with
// that id in that vault, and then no blob is touched.
bool PgCloudStore::RemoveArchive(std::string_view slug, std::string_view vault, std::string_view id) {
  return Use([&](pg::Connection &db) {
    pg::Transaction transaction(db);
    // Returning before Commit leaves the transaction uncommitted, with nothing deleted.
    if (db.Run(kRemoveArchive, {id, slug, vault}).Affected() != 1) return false;
    db.Run(kRemoveBlob, {id});
    transaction.Commit();
    return true;
  });
}

// Every archive of every vault, in no defined order.
std::vector<std::string> PgCloudStore::AllArchiveIds() {
  return Use([&](pg::Connection &db) {
    pg::Result rows = db.Run(kAllArchiveIds);
    std::vector<std::string> ids;
    for (int i = 0; i < rows.Rows(); ++i) ids.push_back(Str(rows, i, 0));
    return ids;
  });
}

// One row per vault ordered by name, with archive count, total size and last upload time, each 0
// for an empty vault.
std::vector<VaultSummary> PgCloudStore::Vaults() {
  return Use([&](pg::Connection &db) {
    pg::Result rows = db.Run(kVaults);
    std::vector<VaultSummary> vaults;
    for (int i = 0; i < rows.Rows(); ++i)
      vaults.push_back({Str(rows, i, 0), Str(rows, i, 1), rows.Int(i, 2), rows.Int(i, 3), rows.Int(i, 4)});
    return vaults;
  });
}

std::optional<RoomRecord> PgCloudStore::FindRoom(std::string_view slug, std::string_view code) {
  return Use([&](pg::Connection &db) -> std::optional<RoomRecord> {
    pg::Result row = db.Run(kFindRoom, {slug, code});
    if (row.Rows() == 0) return std::nullopt;
    return RoomRecord{std::string(slug), std::string(code), Str(row, 0, 0), row.Int(0, 1)};
  });
}

// Same first-claim rule as ClaimVault: false when the code is already taken in that slug.
bool PgCloudStore::ClaimRoom(const RoomRecord &room) {
  return Use([&](pg::Connection &db) {
    return db.Run(kClaimRoom, {room.slug, room.code, room.passkey_hash, room.created_at}).Affected() == 1;
  });
}

// Stores a member's state and, in the same transaction, either hands it the room's pending actions
// (take_queue) or, with follow, passes its follow-ups to the other members. Returned actions are
// the member's own follow-ups in seq order, then the room's queued actions in id order; they are
// empty when take_queue is false.
std::vector<std::string> PgCloudStore::Push(std::string_view slug, std::string_view code, std::string_view machine_id,
                                            std::string_view state, bool take_queue, std::int64_t now,
                                            const FollowUps *follow) {
  // Hashed once before Use, so a retried call does not hash the several-MB state again.
  const std::string sha256 = Sha256Hex(state);
  return Use([&](pg::Connection &db) {
    pg::Transaction transaction(db);
    // Zero rows touched means the member is new or its state changed, so the full state is
    // written; either path leaves the member's row locked until commit.
    if (db.Run(kTouchState, {slug, code, machine_id, now, sha256}).Affected() == 0)
      db.Run(kSaveState, {slug, code, machine_id, state, sha256, now});
    // RETURNING keeps no order: each queue's is by its own numbers.
    auto ordered = [](const pg::Result &rows) {
      std::vector<std::pair<std::int64_t, std::string>> taken;
      for (int i = 0; i < rows.Rows(); ++i) taken.emplace_back(rows.Int(i, 0), Str(rows, i, 1));
      std::sort(taken.begin(), taken.end());
      std::vector<std::string> actions;
      for (auto &[id, action] : taken) actions.push_back(std::move(action));
      return actions;
    };
    std::vector<std::string> actions;
    if (take_queue) {
      // Follow-ups come first so the member acts on them before newer queued actions.
      actions = ordered(db.Run(kTakeFollowUps, {slug, code, machine_id}));
      std::vector<std::string> phone = ordered(db.Run(kTakeQueue, {slug, code}));
      if (!phone.empty()) {
        // The member's row exists at this point, written or touched above, so row 0 is always
        // present. Its owed value is replaced by what TouchedKinds returns for the earlier value
        // and the actions just taken.
        const std::string before = Str(db.Run(kOwed, {slug, code, machine_id}), 0, 0);
        db.Run(kSetOwed, {slug, code, machine_id, TouchedKinds(before, phone)});
      }
      actions.insert(actions.end(), std::make_move_iterator(phone.begin()), std::make_move_iterator(phone.end()));
    } else if (follow && db.Run(kSettleOwed, {slug, code, machine_id, follow->owed}).Affected() == 1) {
      // Example: three other members and two kinds in follow->actions give six upserts, one per
      // member and kind.
      pg::Result others = db.Run(kOtherMembers, {slug, code, machine_id});
      for (int i = 0; i < others.Rows(); ++i)
        for (const auto &[kind, action] : follow->actions)
          db.Run(kAddressFollowUp, {slug, code, Str(others, i, 0), kind, action});
    }
    transaction.Commit();
    return actions;
  });
}

// A member that never pushed owes nothing, so an empty string comes back for it.
std::string PgCloudStore::OwedFollowUp(std::string_view slug, std::string_view code, std::string_view machine_id) {
  return Use([&](pg::Connection &db) {
    pg::Result row = db.Run(kOwed, {slug, code, machine_id});
    return row.Rows() == 0 ? std::string() : Str(row, 0, 0);
  });
}

// Appends actions to the room's queue only if all of them fit; returns the queue's new length, or
// no value when the cap would be passed.
std::optional<std::int64_t> PgCloudStore::Enqueue(std::string_view slug, std::string_view code,
                                                  const std::vector<std::string> &actions, std::int64_t cap) {
  return Use([&](pg::Connection &db) -> std::optional<std::int64_t> {
    pg::Transaction transaction(db);
    // The room's row lock makes phones queueing at once take turns, so the
    // cap holds across instances.
    db.Run(kLockRoom, {slug, code});
    const std::int64_t length = db.Run(kQueueLength, {slug, code}).Int(0, 0);
    // Example: 98 queued, 3 new and cap 100 gives 101 > 100, so nothing is added; with 2 new the
    // call adds both and returns 100.
    if (length + std::int64_t(actions.size()) > cap) return std::nullopt;
    for (const std::string &action : actions) db.Run(kEnqueue, {slug, code, action});
    transaction.Commit();
    // The length counted under the lock plus what was added, which the lock keeps exact until
    // commit.
    return length + std::int64_t(actions.size());
  });
}

// Each member with the time of its last push, the most recent pusher first.
static std::vector<RoomMember> MembersOf(pg::Connection &db, std::string_view slug, std::string_view code) {
  pg::Result rows = db.Run(kMembers, {slug, code});
  std::vector<RoomMember> members;
  for (int i = 0; i < rows.Rows(); ++i) members.push_back({Str(rows, i, 0), rows.Int(i, 1)});
  return members;
}

// An empty state, no members and 0 queued describe a room where no member has pushed.
RoomView PgCloudStore::View(std::string_view slug, std::string_view code) {
  return Use([&](pg::Connection &db) {
    // One snapshot for the state, the members and the queue's length.
    pg::Transaction transaction(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    RoomView view;
    // The newest pushed state of any member stands for the room.
    pg::Result newest = db.Run(kNewestState, {slug, code});
    if (newest.Rows() > 0) view.state = Str(newest, 0, 0);
    view.members = MembersOf(db, slug, code);
    view.queued = db.Run(kQueueLength, {slug, code}).Int(0, 0);
    transaction.Commit();
    return view;
  });
}

// All rooms of every slug, ordered by code, each with its members, the latest push time and queue
// length, read in one snapshot so the figures agree.
std::vector<RoomSummary> PgCloudStore::Rooms() {
  return Use([&](pg::Connection &db) {
    pg::Transaction transaction(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    std::vector<RoomSummary> rooms;
    pg::Result rows = db.Run(kRooms);
    for (int i = 0; i < rows.Rows(); ++i) rooms.push_back({Str(rows, i, 0), Str(rows, i, 1), {}, 0, 0});
    for (RoomSummary &room : rooms) {
      room.members = MembersOf(db, room.slug, room.code);
      // Stays 0 for a room with no members.
      for (const RoomMember &member : room.members) room.last_push = std::max(room.last_push, member.last_push);
      room.queued = db.Run(kQueueLength, {room.slug, room.code}).Int(0, 0);
    }
    transaction.Commit();
    return rooms;
  });
}

void PgCloudStore::AddTicket(const TicketRecord &t) {
  Use([&](pg::Connection &db) { db.Run(kAddTicket, {t.ref, t.kind, t.machine_id, t.fields, t.created_at}); });
}

// An empty search matches every ticket; at most limit tickets are returned, newest first.
std::vector<TicketRecord> PgCloudStore::Tickets(std::string_view search, std::int64_t limit) {
  return Use([&](pg::Connection &db) {
    pg::Result rows = db.Run(kTickets, {search, limit});
    std::vector<TicketRecord> tickets;
    for (int i = 0; i < rows.Rows(); ++i) tickets.push_back(ReadTicket(rows, i));
    return tickets;
  });
}

// False when no ticket has that ref.
bool PgCloudStore::MarkHandled(std::string_view ref, bool handled) {
  return Use([&](pg::Connection &db) {
    return db.Run(kMarkHandled, {handled ? "true" : "false", ref}).Affected() == 1;
  });
}

void PgCloudStore::AddRelease(const ReleaseRecord &r) {
  Use([&](pg::Connection &db) {
    db.Run(kAddRelease, {r.slug, r.channel, r.version, r.notes, r.exe_file, r.exe_sha256, r.exe_sig, r.exe_size,
                         r.shell_file, r.shell_sha256, r.shell_sig, r.published_at});
  });
}

// Returns the highest version of the channel by CompareVersions, or no value when the channel has
// no release; a row replaces the current pick only when its version compares strictly higher.
std::optional<ReleaseRecord> PgCloudStore::LatestRelease(std::string_view slug, std::string_view channel) {
  return Use([&](pg::Connection &db) {
    pg::Result rows = db.Run(kChannelReleases, {slug, channel});
    std::optional<ReleaseRecord> latest;
    for (int i = 0; i < rows.Rows(); ++i) {
      ReleaseRecord release = ReadRelease(rows, i);
      if (!latest || CompareVersions(release.version, latest->version) > 0) latest = std::move(release);
    }
    return latest;
  });
}

std::vector<ReleaseRecord> PgCloudStore::Releases() {
  return Use([&](pg::Connection &db) {
    pg::Result rows = db.Run(kReleases);
    std::vector<ReleaseRecord> releases;
    for (int i = 0; i < rows.Rows(); ++i) releases.push_back(ReadRelease(rows, i));
    return releases;
  });
}

void PgCloudStore::AddAdminToken(std::string_view token_sha256, std::int64_t now) {
  Use([&](pg::Connection &db) { db.Run(kAddAdminToken, {token_sha256, now}); });
}

// token_sha256 is the primary key, so at most one row can match.
bool PgCloudStore::AdminTokenKnown(std::string_view token_sha256) {
  return Use([&](pg::Connection &db) { return db.Run(kAdminTokenKnown, {token_sha256}).Rows() == 1; });
}

// A key with no row reads as a default count, the same as one never failed.
AttemptCount PgCloudStore::Read(std::string_view key) {
  return Use([&](pg::Connection &db) {
    pg::Result row = db.Run(kReadAttempts, {key});
    return row.Rows() == 0 ? AttemptCount{} : ParseAttemptCount(row.Text(0, 0));
  });
}

// Applies change to the key's count while holding the row's lock, so concurrent changes to one key
// run one after another on any instance; the count is stored with changed_at set to now_ms, or
// deleted if the change left it fresh.
void PgCloudStore::Change(std::string_view key, std::int64_t now_ms,
                          const std::function<void(AttemptCount &)> &change) {
  Use([&](pg::Connection &db) {
    pg::Transaction transaction(db);
    // The row exists (empty) before it is locked, so that two first
    // failures at once are both counted.
    db.Run(kTouchAttempts, {key});
    pg::Result row = db.Run(kLockAttempts, {key});
    // The row was just ensured, so the default here covers only a row removed in between.
    AttemptCount count = row.Rows() == 0 ? AttemptCount{} : ParseAttemptCount(row.Text(0, 0));
    change(count);
    // Deleting fresh counts keeps the table to keys that currently have failures or lockouts.
    if (IsFresh(count)) db.Run(kForgetAttempts, {key});
    else db.Run(kSaveAttempts, {key, FormatAttemptCount(count), now_ms});
    // Also sweeps other keys unchanged for a day: with now_ms at 100,000,000 rows changed before
    // 13,600,000 are dropped.
    db.Run(kAgeAttempts, {now_ms - kAttemptsKeptMs});
    transaction.Commit();
  });
}

void PgCloudStore::Forget(std::string_view key) {
  Use([&](pg::Connection &db) { db.Run(kForgetAttempts, {key}); });
}

// Expired sessions are cleared on each new session, so the table does not grow with old ones.
void PgCloudStore::AddSession(std::string_view session_sha256, std::int64_t expires_at, std::int64_t now) {
  Use([&](pg::Connection &db) {
    pg::Transaction transaction(db);
    // Removes sessions with expires_at at or before now.
    db.Run(kExpireSessions, {now});
    db.Run(kAddSession, {session_sha256, expires_at});
    transaction.Commit();
  });
}

// True only for a stored session whose expiry is still after now.
bool PgCloudStore::SessionKnown(std::string_view session_sha256, std::int64_t now) {
  return Use([&](pg::Connection &db) { return db.Run(kSessionKnown, {session_sha256, now}).Rows() == 1; });
}

void PgCloudStore::RemoveSession(std::string_view session_sha256) {
  Use([&](pg::Connection &db) { db.Run(kRemoveSession, {session_sha256}); });
}

// Takes one of limit sends per window for a sender: 0 means the send is recorded, a positive value
// is how long until the oldest counted send leaves the window.
std::int64_t PgCloudStore::TakeDeskSlot(std::string_view sender, std::int64_t now, std::int64_t window,
                                        std::int64_t limit) {
  return Use([&](pg::Connection &db) -> std::int64_t {
    pg::Transaction transaction(db);
    db.Run(kLockSender, {sender});
    db.Run(kAgeDeskSends, {sender, now - window});
    pg::Result count = db.Run(kCountDeskSends, {sender});
    // Example: window 60,000, now 100,000 and the oldest send at 70,000 give 60,000 - 30,000 =
    // 30,000; the result is never below 1, so it cannot read as success.
    if (count.Int(0, 0) >= limit) return std::max<std::int64_t>(1, window - (now - count.Int(0, 1)));
    // Recorded only when under the limit, so refused attempts do not use up slots.
    db.Run(kAddDeskSend, {sender, now});
    transaction.Commit();
    return 0;
  });
}

// An archive's or release file's bytes on their way in: one connection and
// one transaction for the whole upload, a part written each time 1 MiB has
// gathered. A kill, a dropped connection or a writer dropped uncommitted
// rolls every part back. The connection is the upload's own, outside the
// pool: an upload holds it while its body is read and while its caller
// checks the proof through the pool, so uploads can never take every pooled
// connection and wait on themselves.
class PgBlobWriter : public BlobWriter {
 public:
  // Opens the connection from the pool's conninfo and begins the transaction at once; failures
  // surface as StoreUnavailable or StoreError from the constructor.
  PgBlobWriter(PgCloudStore &store, std::string name) : store_(store), name_(std::move(name)) {
    Guarded([&] {
      connection_.emplace(store_.pool_.ConnInfo());
      transaction_.emplace(*connection_);
    });
    buffer_.reserve(kChunkBytes);
  }
  // The transaction is built on the connection, so it is ended first and the connection closed
  // after.
  ~PgBlobWriter() override {
    transaction_.reset();
    connection_.reset();
  }

  // Splits input across parts so each stored part but the last is exactly kChunkBytes.
  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      std::size_t n = std::min(bytes.size(), kChunkBytes - buffer_.size());
      buffer_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      size_ += n;
      // Example: 2.5 MiB into an empty buffer flushes parts at 1 MiB and 2 MiB and keeps 0.5 MiB
      // for a later write or Commit.
      if (buffer_.size() == kChunkBytes) Flush();
    }
  }
  std::uint64_t Size() const noexcept override { return size_; }

  // Writes what remains, optionally lists the archive, and commits, so the listing and all its
  // parts become visible together or not at all.
  void Commit(const ArchiveRecord *listing) override {
    Guarded([&] {
      // An empty upload still stores one empty part, so OpenBlob counts 1 part and returns a
      // reader instead of nullptr.
      if (!buffer_.empty() || part_ == 0) Flush();
      // Goes through this writer's connection, inside the upload's transaction rather than through
      // the pool.
      if (listing) InsertArchive(*connection_, *listing);
      transaction_->Commit();
    });
    // Reached only after a successful commit; a failed commit throws first, leaving the
    // transaction for the destructor.
    transaction_.reset();
  }

 private:
  // Parts are numbered 0, 1, 2 and so on, the order PgBlobReader reads them in.
  void Flush() {
    Guarded([&] {
      connection_->Run(kAddChunk, {name_, std::int64_t(part_), pg::Value::Bytes(buffer_)});
    });
    // Advanced only after the insert succeeded, as a throw from Guarded skips these lines.
    ++part_;
    buffer_.clear();
  }
  // Maps pg::Error to StoreUnavailable or StoreError like Use does, but with no retry, since the
  // upload's transaction cannot be resumed on another connection.
  template <typename Step>
  void Guarded(Step &&step) {
    try {
      step();
    } catch (const pg::Error &error) {
      if (error.ConnectionLost())
        throw StoreUnavailable(std::string("The service's database is out of reach: ") + error.what());
      throw StoreError(std::string("The service's database failed: ") + error.what());
    }
  }

  PgCloudStore &store_;
  std::string name_;
  // Optional so that connecting can happen inside Guarded rather than in the initializer list.
  std::optional<pg::Connection> connection_;
  std::optional<pg::Transaction> transaction_;
  // Bytes not yet written as a part, never more than kChunkBytes.
  std::string buffer_;
  std::uint64_t size_ = 0;
  // The number of parts written so far, which is also the next part's number.
  std::int64_t part_ = 0;
};

// Reads a blob a part at a time, each part a statement of its own (no
// connection is held between reads, so a slow download ties up nothing).
// A blob removed while it is read (a vault's pruning) makes the next read
// throw rather than end early: a short answer would look whole.
class PgBlobReader : public BlobReader {
 public:
  // parts is the count taken when the blob was opened; parts added later are not read.
  PgBlobReader(PgCloudStore &store, std::string name, std::int64_t parts)
      : store_(store), name_(std::move(name)), parts_(parts) {}

  // Returns up to max bytes from the current part only, never spanning two parts; 0 means every
  // counted part was read.
  std::size_t Read(char *buffer, std::size_t max) override {
    while (offset_ == chunk_.size()) {
      // End of the blob once all counted parts have been handed out.
      if (part_ >= parts_) return 0;
      std::optional<std::string> chunk = store_.Use([&](pg::Connection &db) -> std::optional<std::string> {
        pg::Result row = db.Run(kReadChunk, {name_, part_});
        if (row.Rows() == 0) return std::nullopt;
        return std::string(row.Text(0, 0));
      });
      // Ending here would return 0 and look like a complete blob, so the reader throws instead.
      if (!chunk) throw StoreError("The stored bytes of " + name_ + " were removed while they were read.");
      chunk_ = std::move(*chunk);
      offset_ = 0;
      ++part_;
    }
    // Example: max of 64 KiB from a 1 MiB part takes 16 calls before the next part is fetched.
    std::size_t n = std::min(max, chunk_.size() - offset_);
    std::copy_n(chunk_.data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

 private:
  PgCloudStore &store_;
  std::string name_;
  std::string chunk_;
  std::size_t offset_ = 0;
  std::int64_t part_ = 0;
  // Fixed at open; compared against part_ to tell the end.
  std::int64_t parts_;
};

// Nothing is visible to readers until the returned writer's Commit succeeds.
std::unique_ptr<BlobWriter> PgCloudStore::BeginBlob(std::string_view name) {
  return std::make_unique<PgBlobWriter>(*this, std::string(name));
}

std::unique_ptr<BlobReader> PgCloudStore::OpenBlob(std::string_view name) {
  // Parts are counted once here; the reader relies on this count to know where the blob ends.
  const std::int64_t parts = Use([&](pg::Connection &db) { return db.Run(kBlobParts, {name}).Int(0, 0); });
  // nullptr means no blob by that name, as even an empty committed blob has one part.
  if (parts == 0) return nullptr;
  return std::make_unique<PgBlobReader>(*this, std::string(name), parts);
}

}  // namespace zavora::cloud
