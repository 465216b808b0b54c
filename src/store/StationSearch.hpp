#pragma once

#include "common/Json.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zavora {

// The words of a search query: runs of blanks and control characters
// separate them; a word opening with a double quote runs to the next one and
// may hold blanks ("" inside stands for one quote). Empty words are dropped.
std::vector<std::string> SearchTokens(std::string_view query_key);

// Scores of the matches in the order found → the positions that the ranking
// exchange gives to the first `count` places: for each place i, every later
// place j whose score beats the one at i is exchanged with it. Equal scores
// thus come out in a fixed but not stable order. Runs in O(n + count·k·log n),
// k the number of distinct scores, instead of the exchange's O(n²).
std::vector<std::uint32_t> RankTopPlaces(const std::vector<std::int32_t> &scores, std::size_t count);

// The station sections prepared for searching: every usable station (name
// and address present, name not blocked) with its lowered texts and its JSON.
// Immutable once built; rebuilt when a station section changes.
class StationIndex {
 public:
  // Either text may be anything: what is not a JSON array contributes nothing.
  StationIndex(std::string_view stations_json, std::string_view custom_json);
  // The same index from catalogue stations already parsed.
  StationIndex(const json::array &stations, std::string_view custom_json);

  StationIndex(const StationIndex &) = delete;
  StationIndex &operator=(const StationIndex &) = delete;

  // The index as bytes to keep, handed to `write` in pieces, and back.
  // FromBytes reads them in place (`owner` keeps them alive as long as the
  // index), checks every count and slice, and gives null for bytes that are
  // not an index of this layout.
  void WriteBytes(const std::function<void(std::string_view)> &write) const;
  static std::shared_ptr<const StationIndex> FromBytes(std::string_view bytes, std::shared_ptr<const void> owner);

  // The search result object as JSON text. `limit` is bounded here (below 1:
  // 36; above 100: 100).
  std::string Search(std::string_view query, std::string_view field, std::string_view country,
                     std::int64_t limit) const;
  std::size_t Size() const noexcept { return entries_.size(); }

 private:
  // One usable station. Its texts live lowered in text_ as one run,
  // "name country code language tags" joined by blanks, so that every field's
  // search text is a slice of it and a search walks memory in order.
  struct Entry {
    std::uint32_t id_group;  // entries whose ids agree but for case share a group
    std::uint32_t text_at;
    std::uint32_t name_len, country_len, code_len, language_len, tags_len;
    std::uint32_t json_at, json_len;  // the record as compact JSON, in json_
    bool verified = false;
    bool has_favicon = false;
  };

  StationIndex() = default;
  void AddSection(std::string_view text, std::vector<std::string> &id_keys);
  void AddStations(const json::array &stations, std::vector<std::string> &id_keys);
  void GroupIds(std::vector<std::string> &id_keys);

  std::vector<Entry> entries_;
  // The texts and records: in own_text_ and own_json_ when built here, in
  // the owner's bytes when read back.
  std::string own_text_, own_json_;
  std::shared_ptr<const void> owner_;
  std::string_view text_, json_;
  std::uint32_t group_count_ = 0;
};

}  // namespace zavora
