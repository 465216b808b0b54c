#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Every record of the maker's service behind one interface: the vaults and
// their archives, the team sync rooms and their queues, the support desk,
// the releases and the operator tokens. Archive and release bytes are files
// (ArchiveFolder); the store keeps only their names and sizes.
//
// Implementations are called from the HTTP server's connection threads, any
// number at once; each call is one transaction of its own.
namespace zavora::cloud {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

class CloudStore {
 public:
  virtual ~CloudStore() = default;

  // Vaults and archives.
  virtual std::optional<VaultRecord> FindVault(std::string_view slug, std::string_view name) = 0;
  // Creates the vault unless one of that name exists; true when this call made it.
  virtual bool ClaimVault(const VaultRecord &vault) = 0;
  virtual void AddArchive(const ArchiveRecord &archive) = 0;
  // Newest first.
  virtual std::vector<ArchiveRecord> Archives(std::string_view slug, std::string_view vault) = 0;
  virtual std::optional<ArchiveRecord> FindArchive(std::string_view slug, std::string_view vault,
                                                   std::string_view id) = 0;
  // True when it was listed.
  virtual bool RemoveArchive(std::string_view slug, std::string_view vault, std::string_view id) = 0;
  // Every archive id listed anywhere (the start-up sweep keeps only their files).
  virtual std::vector<std::string> AllArchiveIds() = 0;
  virtual std::vector<VaultSummary> Vaults() = 0;

  // Rooms.
  virtual std::optional<RoomRecord> FindRoom(std::string_view slug, std::string_view code) = 0;
  virtual bool ClaimRoom(const RoomRecord &room) = 0;
  // Keeps `state` as the member's latest; with `take_queue` the room's queued
  // actions (JSON texts, oldest first) leave the queue in the same
  // transaction and are returned.
  virtual std::vector<std::string> Push(std::string_view slug, std::string_view code, std::string_view machine_id,
                                        std::string_view state, bool take_queue, std::int64_t now) = 0;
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

  // Makes everything written durable and folds the write-ahead log into the
  // database (at an orderly stop).
  virtual void Checkpoint() = 0;
};

}  // namespace zavora::cloud
