#pragma once

#include "common/AttemptLimits.hpp"
#include "common/HttpMessage.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every record of the maker's service behind one interface: the vaults and
// their archives, the team sync rooms and their queues, the support desk,
// the releases, the operator's tokens and sessions, the guess counts and
// the desk's quota. Archive and release bytes are files (ArchiveFolder)
// beside the SQLite store; the PostgreSQL store keeps them itself
// (KeepsBytes), so that instances need no shared disk.
//
// Implementations are called from the HTTP server's connection threads, any
// number at once; each call is one transaction of its own.
namespace zavora::cloud {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kStoreAwayMessage =
    "The service's database cannot be reached right now. Try again in a few seconds.";

// The database cannot be reached right now (down, restarting, every
// connection busy): the request may be tried again shortly. Requests that
// meet it are answered 503 with kStoreAwayMessage (ServiceUnavailable).
class StoreUnavailable : public ServiceUnavailable {
 public:
  explicit StoreUnavailable(const std::string &detail) : ServiceUnavailable(detail, std::string(kStoreAwayMessage)) {}
};

// A vault: named by the application's slug and an e-mail address (or a
// machine id), guarded by the slow hash of its proof.
struct VaultRecord {
  std::string slug;
  std::string name;
  std::string proof_hash;  // SecretHash text, never the proof
  std::int64_t created_at = 0;
};

struct ArchiveRecord {
  std::string id;  // "bk_" and 24 lower-case hex digits (ArchiveFolder)
  std::string slug;
  std::string vault;
  std::string filename;
  std::string device_name;
  std::string app_version;
  std::int64_t size = 0;
  std::int64_t uploaded_at = 0;  // Unix seconds
};

struct VaultSummary {
  std::string slug;
  std::string name;
  std::int64_t archives = 0;
  std::int64_t bytes = 0;
  std::int64_t last_upload = 0;  // 0: none
};

struct RoomRecord {
  std::string slug;
  std::string code;
  std::string passkey_hash;
  std::int64_t created_at = 0;
};

struct RoomMember {
  std::string machine_id;
  std::int64_t last_push = 0;
};

struct RoomSummary {
  std::string slug;
  std::string code;
  std::vector<RoomMember> members;
  std::int64_t last_push = 0;
  std::int64_t queued = 0;
};

// The newest state a member pushed, with the room's members and queue length.
struct RoomView {
  std::optional<std::string> state;  // JSON text
  std::vector<RoomMember> members;   // most recent push first
  std::int64_t queued = 0;
};

struct TicketRecord {
  std::string ref;   // "ZC-" and 10 upper-case hex digits
  std::string kind;  // "ticket" or "error"
  std::string machine_id;
  std::string fields;  // JSON object text: the members as received (capped)
  std::int64_t created_at = 0;
  bool handled = false;
};

struct ReleaseRecord {
  std::string slug;
  std::string channel;
  std::string version;
  std::string notes;
  std::string exe_file;  // a file name in the releases folder
  std::string exe_sha256;
  std::string exe_sig;
  std::int64_t exe_size = 0;
  std::string shell_file;  // empty: the release has no live shell
  std::string shell_sha256;
  std::string shell_sig;
  std::int64_t published_at = 0;
};

// The bytes of one archive or release file on their way into the store.
// Nothing is visible until Commit; a writer dropped uncommitted leaves
// nothing behind.
class BlobWriter {
 public:
  virtual ~BlobWriter() = default;
  // Throws StoreError.
  virtual void Write(std::string_view bytes) = 0;
  virtual std::uint64_t Size() const noexcept = 0;
  // Keeps the bytes and, given an archive, lists it in the same
  // transaction. Throws StoreError (nothing is then kept).
  virtual void Commit(const ArchiveRecord *listing) = 0;
};

class BlobReader {
 public:
  virtual ~BlobReader() = default;
  // Up to `max` of the next bytes; 0 at the end. Throws StoreError.
  virtual std::size_t Read(char *buffer, std::size_t max) = 0;
};

// The store is also the book of the guess counts (GuessLimits), so that
// they hold across instances.
class CloudStore : public AttemptBook {
 public:
  ~CloudStore() override = default;

  // Vaults and archives.
  virtual std::optional<VaultRecord> FindVault(std::string_view slug, std::string_view name) = 0;
  // Creates the vault unless one of that name exists; true when this call made it.
  virtual bool ClaimVault(const VaultRecord &vault) = 0;
  virtual void AddArchive(const ArchiveRecord &archive) = 0;
  // Newest first.
  virtual std::vector<ArchiveRecord> Archives(std::string_view slug, std::string_view vault) = 0;
  virtual std::optional<ArchiveRecord> FindArchive(std::string_view slug, std::string_view vault,
                                                   std::string_view id) = 0;
  // True when it was listed. A store that keeps bytes drops them with it.
  virtual bool RemoveArchive(std::string_view slug, std::string_view vault, std::string_view id) = 0;
  // Every archive id listed anywhere (the start-up sweep keeps only their files).
  virtual std::vector<std::string> AllArchiveIds() = 0;
  virtual std::vector<VaultSummary> Vaults() = 0;

  // Rooms.
  virtual std::optional<RoomRecord> FindRoom(std::string_view slug, std::string_view code) = 0;
  virtual bool ClaimRoom(const RoomRecord &room) = 0;
  // Keeps `state` as the member's latest; with `take_queue` the follow-ups
  // addressed to this member, then the room's queued actions (JSON texts,
  // oldest first), leave their queues in the same transaction and are
  // returned, and the kinds the room's actions touch are added to what the
  // member owes the room (TouchedKinds). Without `take_queue`, given
  // `follow` whose `owed` is still what the member owes: the debt is
  // cleared and `follow->actions` are addressed to every other member of
  // the room (each replacing one of its kind not yet handed out), all in
  // the same transaction.
  struct FollowUps {
    std::string owed;  // what OwedFollowUp answered
    std::vector<std::pair<std::string, std::string>> actions;  // FollowUpActions
  };
  virtual std::vector<std::string> Push(std::string_view slug, std::string_view code, std::string_view machine_id,
                                        std::string_view state, bool take_queue, std::int64_t now,
                                        const FollowUps *follow = nullptr) = 0;
  // The kinds of the room's actions the member took and has not yet
  // followed with a push without `take_queue` ("" when none).
  virtual std::string OwedFollowUp(std::string_view slug, std::string_view code, std::string_view machine_id) = 0;
  // Appends actions unless the queue would then hold more than `cap`:
  // the queue's new length, or nullopt (nothing queued).
  virtual std::optional<std::int64_t> Enqueue(std::string_view slug, std::string_view code,
                                              const std::vector<std::string> &actions, std::int64_t cap) = 0;
  virtual RoomView View(std::string_view slug, std::string_view code) = 0;
  virtual std::vector<RoomSummary> Rooms() = 0;

  // Support desk.
  virtual void AddTicket(const TicketRecord &ticket) = 0;
  // Newest first; `search` (may be empty) matches the reference, the machine
  // id or any field text, ignoring letter case.
  virtual std::vector<TicketRecord> Tickets(std::string_view search, std::int64_t limit) = 0;
  // True when the ticket exists.
  virtual bool MarkHandled(std::string_view ref, bool handled) = 0;

  // Releases.
  virtual void AddRelease(const ReleaseRecord &release) = 0;
  // The newest published release of a channel (by version order).
  virtual std::optional<ReleaseRecord> LatestRelease(std::string_view slug, std::string_view channel) = 0;
  // Every release, newest publication first.
  virtual std::vector<ReleaseRecord> Releases() = 0;

  // Operator tokens: SHA-256 hex of each token.
  virtual void AddAdminToken(std::string_view token_sha256, std::int64_t now) = 0;
  virtual bool AdminTokenKnown(std::string_view token_sha256) = 0;

  // Operator sessions: SHA-256 hex of each session cookie. Adding one drops
  // the expired.
  virtual void AddSession(std::string_view session_sha256, std::int64_t expires_at, std::int64_t now) = 0;
  virtual bool SessionKnown(std::string_view session_sha256, std::int64_t now) = 0;
  virtual void RemoveSession(std::string_view session_sha256) = 0;

  // The desk's quota: takes one of `limit` sends per `window` seconds for
  // `sender` (a machine id or an address). 0 when taken; else the seconds
  // until the oldest send in the window ages out (at least 1).
  virtual std::int64_t TakeDeskSlot(std::string_view sender, std::int64_t now, std::int64_t window,
                                    std::int64_t limit) = 0;

  // Archive and release bytes: true when this store keeps them (Begin/Open
  // below); false when they are files in the data folder.
  virtual bool KeepsBytes() const noexcept { return false; }
  // Throws StoreError (also when the store does not keep bytes).
  virtual std::unique_ptr<BlobWriter> BeginBlob(std::string_view name);
  // nullptr when there is no such blob. Throws StoreError.
  virtual std::unique_ptr<BlobReader> OpenBlob(std::string_view name);

  // Makes everything written durable and folds the write-ahead log into the
  // database (at an orderly stop).
  virtual void Checkpoint() = 0;
};

// The refusal to start on a database that a newer zavora-cloud has
// upgraded: this program could misread or damage what it does not know.
inline std::string NewerSchemaMessage(std::int64_t found, std::int64_t known) {
  return "The database has schema version " + std::to_string(found) + ", newer than this zavora-cloud knows (" +
         std::to_string(known) + "). Run the newer zavora-cloud, or restore the database from before the upgrade.";
}

inline std::unique_ptr<BlobWriter> CloudStore::BeginBlob(std::string_view) {
  throw StoreError("This store keeps no archive bytes.");
}

inline std::unique_ptr<BlobReader> CloudStore::OpenBlob(std::string_view) {
  throw StoreError("This store keeps no archive bytes.");
}

}  // namespace zavora::cloud
