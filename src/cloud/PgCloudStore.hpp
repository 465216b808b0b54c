#pragma once

#include "cloud/CloudStore.hpp"
#include "outside/Postgres.hpp"

#include <string>

namespace zavora::cloud {

// The store in PostgreSQL, for several instances behind one load balancer:
// every record, the guess counts, the operator's sessions, the desk's quota
// and the archive and release bytes (in chunks of 1 MiB, written inside the
// upload's transaction, so an archive is listed only once it is whole).
//
// The room queue is handed out by one statement that deletes the rows it
// locked (FOR UPDATE SKIP LOCKED), so each action reaches exactly one push
// across every instance. Each call is one transaction; a connection the
// server closed while it waited in the pool is replaced and the call tried
// once more when it failed at its first statement (nothing of it ran).
//
// Threads: any; the pool lends each call its own connection.
class PgCloudStore : public CloudStore {
 public:
  // Connects (libpq connection string or URI) and brings the schema to this
  // program's version. Throws StoreError when the schema is newer than this
  // program knows, StoreUnavailable when the server cannot be reached.
  PgCloudStore(const std::string &conninfo, std::size_t connections = 10);
  ~PgCloudStore() override;

  std::optional<VaultRecord> FindVault(std::string_view slug, std::string_view name) override;
  bool ClaimVault(const VaultRecord &vault) override;
  void AddArchive(const ArchiveRecord &archive) override;
  std::vector<ArchiveRecord> Archives(std::string_view slug, std::string_view vault) override;
  std::optional<ArchiveRecord> FindArchive(std::string_view slug, std::string_view vault,
                                           std::string_view id) override;
  bool RemoveArchive(std::string_view slug, std::string_view vault, std::string_view id) override;
  std::vector<std::string> AllArchiveIds() override;
  std::vector<VaultSummary> Vaults() override;

  std::optional<RoomRecord> FindRoom(std::string_view slug, std::string_view code) override;
  bool ClaimRoom(const RoomRecord &room) override;
  std::vector<std::string> Push(std::string_view slug, std::string_view code, std::string_view machine_id,
                                std::string_view state, bool take_queue, std::int64_t now,
                                const FollowUps *follow = nullptr) override;
  std::string OwedFollowUp(std::string_view slug, std::string_view code, std::string_view machine_id) override;
  std::optional<std::int64_t> Enqueue(std::string_view slug, std::string_view code,
                                      const std::vector<std::string> &actions, std::int64_t cap) override;
  RoomView View(std::string_view slug, std::string_view code) override;
  std::vector<RoomSummary> Rooms() override;

  void AddTicket(const TicketRecord &ticket) override;
  std::vector<TicketRecord> Tickets(std::string_view search, std::int64_t limit) override;
  bool MarkHandled(std::string_view ref, bool handled) override;

  void AddRelease(const ReleaseRecord &release) override;
  std::optional<ReleaseRecord> LatestRelease(std::string_view slug, std::string_view channel) override;
  std::vector<ReleaseRecord> Releases() override;

  void AddAdminToken(std::string_view token_sha256, std::int64_t now) override;
  bool AdminTokenKnown(std::string_view token_sha256) override;

  AttemptCount Read(std::string_view key) override;
  void Change(std::string_view key, std::int64_t now_ms, const std::function<void(AttemptCount &)> &change) override;
  void Forget(std::string_view key) override;

  void AddSession(std::string_view session_sha256, std::int64_t expires_at, std::int64_t now) override;
  bool SessionKnown(std::string_view session_sha256, std::int64_t now) override;
  void RemoveSession(std::string_view session_sha256) override;
  std::int64_t TakeDeskSlot(std::string_view sender, std::int64_t now, std::int64_t window,
                            std::int64_t limit) override;

  bool KeepsBytes() const noexcept override { return true; }
  std::unique_ptr<BlobWriter> BeginBlob(std::string_view name) override;
  std::unique_ptr<BlobReader> OpenBlob(std::string_view name) override;

  void Checkpoint() override {}

  // The schema version this program writes.
  static std::int64_t KnownSchemaVersion() noexcept;

 private:
  friend class PgBlobWriter;
  friend class PgBlobReader;

  // Runs `work` with a connection of the pool; pg::Error becomes StoreError
  // (StoreUnavailable when the server is out of reach).
  template <typename Work>
  auto Use(Work &&work) -> decltype(work(std::declval<pg::Connection &>()));
  void ApplySchema();

  pg::Pool pool_;
};


}  // namespace zavora::cloud
