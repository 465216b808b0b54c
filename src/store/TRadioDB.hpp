#pragma once

#include "outside/Deflate.hpp"
#include "outside/Sqlite.hpp"
#include "store/StationSearch.hpp"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Json.hpp"

namespace zavora {

// The section store: all listening state as named JSON texts in the table
// app_sections of one SQLite file.
//
// Threads: not locked. It is used by the main thread while opening and
// closing, and in between only under the API lock, which the state routes
// own (StateRoutes; the station tools and the listener reach the store
// through StateRoutes::WithStore). Every write is committed before it returns; no read
// leaves a transaction open, so a restore made through another connection is
// seen by the next request. It owns one thread, "zavora-index", which builds
// the station index in the background after the opening and after every
// write of a station section, so that searches find it ready.
class TRadioDB {
 public:
  // Opens or creates the database (and its folder), applies the pragmas,
  // creates the table and writes missing defaults.
  // Throws sqlite::Error or std::filesystem::filesystem_error on error.
  TRadioDB(std::filesystem::path database_path, std::filesystem::path app_dir);
  TRadioDB(const TRadioDB &) = delete;
  TRadioDB &operator=(const TRadioDB &) = delete;
  // Checkpoints and truncates the write-ahead log, then closes.
  ~TRadioDB();

  const std::filesystem::path &DBPath() const noexcept { return db_path_; }
  const std::filesystem::path &AppDir() const noexcept { return app_dir_; }

  // Sections. Names are used unchanged on reads and trimmed on writes.
  bool SectionExists(std::string_view name);
  // The stored text, or `fallback` when the row is missing or holds only blanks.
  std::string GetSection(std::string_view name, std::string_view fallback);
  // Inserts or replaces the row (name trimmed; an empty name writes nothing)
  // and commits. Throws sqlite::Error on error.
  void PutSection(std::string_view name, std::string_view json_text);
  // One committed PutSection per member with a non-empty name, in order; a
  // failure stops the loop and earlier members stay written.
  void ApplyPatch(const json::object *patch);

  // The members a state read gives.
  enum class StateScope {
    kWhole,             // every section
    kWithoutCatalogue,  // every section but the catalogue ("stations"), for a page's first screen
  };
  // The state document: every section of `scope`, in name order, in one JSON
  // object, joined from each section's kept rendering.
  std::string StateJSON(StateScope scope = StateScope::kWhole);
  // The whole document and its gzip form, each made once after a change and
  // shared by every answer that sends it as it is (GET /api/state): such an
  // answer then costs no copy of megabytes. Throws DeflateError when zlib
  // fails.
  std::shared_ptr<const std::string> SharedStateJSON();
  std::shared_ptr<const std::string> SharedStateGzip();
  // The gzip form of `prefix` + StateJSON() + `suffix`, joined from the
  // compressed form of each section, kept until that section changes: the
  // cost of a write does not grow with the sections it left alone.
  // Throws DeflateError when zlib fails.
  std::string StateGzip(std::string_view prefix, std::string_view suffix);
  // A validator of the state document of `scope` (a weak entity tag, RFC
  // 9110 section 8.8.3): it changes whenever the text of any of its sections
  // does.
  std::string StateETag(StateScope scope = StateScope::kWhole);
  // Merges the members of `patch` into the settings object (top level only).
  void SaveSettings(const json::object *patch);
  // Writes the four settings of a listening preset (unknown names: kenya_fm).
  void ApplyPreset(std::string_view name);
  // Scored search over `stations` and `customStations`; the result as JSON.
  std::string SearchStations(std::string_view query, std::string_view field,
                             std::string_view country, std::int64_t limit);
  // The station sections as they are now, indexed. The index never changes,
  // so a caller may search it after letting go of the store (and its lock);
  // later writes build a new one.
  std::shared_ptr<const StationIndex> StationIndexSnapshot();
  // The same index, possibly still being built by the index thread: take it
  // under the API lock and Get() it after letting the lock go, so that no
  // other request waits for the build.
  class PendingIndex {
   public:
    // Waits for the build when it is still running.
    std::shared_ptr<const StationIndex> Get() const;

   private:
    friend class TRadioDB;
    struct Slot;
    std::shared_ptr<Slot> slot_;
  };
  PendingIndex PendingStationIndex();

  // Seed catalogue and defaults.
  std::string BuildSeed();
  static bool IsBlockedStationName(std::string_view name);
  static const std::string &DefaultSettingsJSON();
  static const std::string &BuiltInSeedJSON();

 private:
  class SeedIcons;
  void EnsureDefaults();
  void FillRemoteIcons(SeedIcons &seed);
  void PutSeedStations(SeedIcons &seed);
  void SyncSeedFavicons(SeedIcons &seed);
  void RepairSeedFavicons(SeedIcons &seed, const std::vector<const char *> &sections);
  void CreateSeedMarks();
  void CreateIndexStore();
  std::filesystem::path KeptIndexPath() const;
  bool HasSeedMark(std::string_view section, std::string_view mark);
  void SetSeedMark(std::string_view section, std::string_view mark);

  // One member of the state document, with what is derived from it on
  // demand: its compressed form and its digest.
  struct StateMember {
    std::string fragment;  // the value as the document gives it
    std::optional<DeflatePiece> compressed;  // of "name":fragment
    std::string digest;    // SHA-256 of name and fragment; empty: not yet made
  };
  void ReadStateMembers();
  // Hands the current station sections to the index thread. At the opening
  // the thread reads them itself, from a connection of its own, so that the
  // store's opening does not copy the catalogue: it takes the index kept
  // beside the store when that was made for the sections as they are, and
  // otherwise builds it (from the catalogue the opening parsed, when it wrote
  // one). Every build made from known sections is kept for the next opening.
  void StartIndexBuild(bool read_by_thread = false);
  void RunIndexThread();
  // What one build works from.
  struct IndexWork {
    std::string stations, custom;
    bool read_store = false;  // the sections are to be read from the file
    // The catalogue as the opening wrote it, parsed.
    std::shared_ptr<const json::array> opening_stations;
    // The stations stamp the sections belong to; nullopt: unknown (the index
    // is then not kept).
    std::optional<std::int64_t> stamp;
    bool keep = false;  // set by the build: keep the index under `stamp`
  };
  std::shared_ptr<const StationIndex> BuildIndex(IndexWork &work, std::unique_ptr<sqlite::Database> &keeper);
  // True when the file now holds `index` for `stamp`.
  bool KeepIndex(const StationIndex &index, std::int64_t stamp, std::unique_ptr<sqlite::Database> &keeper);
  static std::optional<std::int64_t> StationStamp(sqlite::Database &db);

  std::filesystem::path db_path_;
  std::filesystem::path app_dir_;
  std::unique_ptr<sqlite::Database> conn_;

  // Read caches, all dropped when another connection commits (data_version):
  // the station index (also dropped when a station section is written here),
  // each section's rendering in the state document (kept in step with every
  // write made here), the documents' validators and the shared whole
  // document and its gzip form (made again after any write).
  void DropCachesIfChangedElsewhere();
  std::int64_t cache_data_version_ = -1;
  std::optional<std::map<std::string, StateMember>> state_members_;  // nullopt: not read
  std::optional<std::string> state_etags_[2];  // by StateScope
  std::shared_ptr<const std::string> state_document_, state_gzip_;  // null: not made
  // The index of the current station sections, built or being built; null
  // when they changed since.
  std::shared_ptr<PendingIndex::Slot> station_index_;

  // The index thread and the one build it waits for (a newer hand-over
  // replaces an older one not yet started).
  std::mutex index_mutex_;  // guards the three fields below
  std::condition_variable index_wake_;
  std::vector<std::shared_ptr<PendingIndex::Slot>> index_waiting_;
  IndexWork index_work_;
  bool index_stop_ = false;
  // The catalogue the opening wrote, parsed, until the opening hands it over.
  std::shared_ptr<const json::array> opening_stations_;
  std::thread index_thread_;
};

}  // namespace zavora
