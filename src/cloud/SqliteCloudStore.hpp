#pragma once

#include "cloud/CloudStore.hpp"
#include "outside/Sqlite.hpp"

#include <filesystem>
#include <mutex>

namespace zavora::cloud {

// The default store: one SQLite file ("cloud.db") in the data folder, in WAL
// mode with full synchronisation (an answered upload or push is on disk),
// readable by the service's account only.
//
// Threads: any; one connection behind `mutex_`, each call one transaction.
class SqliteCloudStore : public CloudStore {
 public:
  // Opens or creates the database. Throws StoreError when it cannot.
  explicit SqliteCloudStore(const std::filesystem::path &file);
  ~SqliteCloudStore() override;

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

  void Checkpoint() override;

 private:
  // Brings the schema to this program's version (caller holds no lock).
  // Throws StoreError for a newer one.
  void ApplySchema();
  std::int64_t SchemaVersion();
  // Runs `work` in one write transaction; rolls back when it throws.
  template <typename Work>
  auto InTransaction(Work &&work) -> decltype(work());
  std::vector<RoomMember> MembersOf(std::string_view slug, std::string_view code);
  std::int64_t QueueLength(std::string_view slug, std::string_view code);
  // What the member owes the room (caller holds the lock).
  std::string OwedLocked(std::string_view slug, std::string_view code, std::string_view machine_id);
  void SetOwed(std::string_view slug, std::string_view code, std::string_view machine_id, const std::string &owed);

  std::filesystem::path file_;
  std::mutex mutex_;  // guards db_
  sqlite::Database db_;
};

}  // namespace zavora::cloud
