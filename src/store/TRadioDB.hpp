#pragma once

#include "outside/Sqlite.hpp"
#include "store/StationSearch.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Json.hpp"

namespace zavora {

// The section store: all listening state as named JSON texts in the table
// app_sections of one SQLite file.
//
// Threads: not locked. It is used by the main thread while opening and
// closing, and in between only by the state routes, which hold the API lock
// (TRadioApiThread). Every write is committed before it returns; no read
// leaves a transaction open, so a restore made through another connection is
// seen by the next request.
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

  // The state document: every section, in name order, in one JSON object.
  std::string StateJSON();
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

  // Seed catalogue and defaults.
  std::string BuildSeed();
  static bool IsBlockedStationName(std::string_view name);
  static const std::string &DefaultSettingsJSON();
  static const std::string &BuiltInSeedJSON();

 private:
  class SeedIcons;
  void EnsureDefaults();
  void FillRemoteIcons(SeedIcons &seed);
  void SyncSeedFavicons(SeedIcons &seed);
  // The station sections, parsed and indexed; rebuilt when either section
  // changed (here or through another connection).

  std::filesystem::path db_path_;
  std::filesystem::path app_dir_;
  std::unique_ptr<sqlite::Database> conn_;

  // Read caches, all dropped when another connection commits (data_version):
  // the station index (also dropped when a station section is written here),
  // each section's rendering in the state document (kept in step with every
  // write made here) and the joined document (rebuilt after any write).
  void DropCachesIfChangedElsewhere();
  std::int64_t cache_data_version_ = -1;
  std::shared_ptr<const StationIndex> station_index_;
  std::optional<std::map<std::string, std::string>> state_fragments_;  // nullopt: not read
  std::optional<std::string> state_document_;
};

}  // namespace zavora
