// First-start defaults, the seed catalogue and the repair of catalogue icons.
#include "store/TRadioDB.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"

#include <unordered_map>

namespace zavora {

namespace {

constexpr const char *kFavoritesDefault =
    "[\"st_ke_001_hope_fm_kenya\",\"st_ke_005_capital_fm_kenya\",\"st_ke_014_kbc_radio_taifa\"]";
constexpr const char *kPresetsDefault =
    "[\"st_ke_001_hope_fm_kenya\",\"st_ke_005_capital_fm_kenya\",\"st_ke_006_kiss_100_fm_kenya\","
    "\"st_ke_014_kbc_radio_taifa\",\"st_ke_021_kameme_fm\",\"st_ke_024_ramogi_fm\",null,null,null,"
    "null,null,null]";
constexpr const char *kLocalIconPrefix = "/api/station-icon/";
constexpr const char *kBlockedNames[] = {"lulu fm", "truth fm", "family radio 316", "radio 316"};

std::string SeedStation(const char *id, const char *name, const char *lang, const char *tags,
                        const char *url, int quality) {
  return Format("{\"id\":\"%s\",\"name\":\"%s\",\"country\":\"Kenya\",\"cc\":\"KE\",\"lang\":\"%s\","
                "\"tags\":\"%s\",\"url\":\"%s\",\"quality\":%d,\"verified\":true,"
                "\"favicon\":\"/api/station-icon/%s\"}",
                id, name, lang, tags, url, quality, id);
}

// Favicons of the seed by "id:" + id and "url:" + lowered address; keys are
// compared without regard to letter case, so they are stored lowered.
using IconTable = std::unordered_map<std::string, std::string>;

IconTable BuildIconTable(const json::array &seed) {
  IconTable table;
  for (const json::value &element : seed) {
    if (!element.is_object()) continue;
    const json::object &station = element.get_object();
    std::string favicon = Trim(JsonString(station, "favicon"));
    if (favicon.empty()) continue;
    std::string id = Trim(JsonString(station, "id"));
    if (!id.empty()) table["id:" + LowerAscii(id)] = favicon;
    std::string url = LowerAscii(Trim(JsonString(station, "url")));
    if (!url.empty()) table["url:" + url] = favicon;
  }
  return table;
}

std::string LookUpIcon(const IconTable &table, const json::object &station) {
  auto by_id = table.find("id:" + LowerAscii(Trim(JsonString(station, "id"))));
  if (by_id != table.end() && !by_id->second.empty()) return by_id->second;
  auto by_url = table.find("url:" + LowerAscii(Trim(JsonString(station, "url"))));
  if (by_url != table.end()) return by_url->second;
  return {};
}

std::optional<json::array> ParseArray(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return std::move(parsed->get_array());
}

}  // namespace

const std::string &TRadioDB::DefaultSettingsJSON() {
  static const std::string text =
      "{\"defaultCountry\":\"KE\",\"autoReconnect\":true,\"audioBufferMode\":\"balanced\","
      "\"theme\":\"system\",\"eqPreset\":\"flat\",\"eqBands\":[0,0,0,0,0,0,0,0,0,0],"
      "\"bassBoost\":0,\"lastStationId\":\"\",\"preset\":\"kenya_fm\"}";
  return text;
}

const std::string &TRadioDB::BuiltInSeedJSON() {
  static const std::string text =
      "[" +
      SeedStation("st_ke_001_hope_fm_kenya", "Hope FM Kenya", "English", "gospel,christian,kenya",
                  "https://stream.zeno.fm/hopefmkenya", 128) +
      "," +
      SeedStation("st_ke_002_radio_maria_kenya", "Radio Maria Kenya", "Swahili",
                  "catholic,gospel,kenya", "http://141.95.98.87:8069/stream", 64) +
      "," +
      SeedStation("st_ke_005_capital_fm_kenya", "Capital FM Kenya", "English",
                  "hits,news,nairobi,kenya", "https://atunwadigital.streamguys1.com/capitalfm", 128) +
      "," +
      SeedStation("st_ke_006_kiss_100_fm_kenya", "Kiss 100 FM Kenya", "English",
                  "pop,afrobeats,nairobi,kenya", "https://atunwadigital.streamguys1.com/kiss100fm", 128) +
      "," +
      SeedStation("st_ke_014_kbc_radio_taifa", "KBC Radio Taifa", "Swahili",
                  "news,swahili,national,kenya", "http://stream.zeno.fm/ud2u96xst5quv", 128) +
      "," +
      SeedStation("st_ke_021_kameme_fm", "Kameme FM", "Kikuyu", "kikuyu,vernacular,kenya",
                  "https://kamemefm-atunwadigital.streamguys1.com/kamemefm", 128) +
      "]";
  return text;
}

bool TRadioDB::IsBlockedStationName(std::string_view name) {
  std::string lowered = LowerAscii(TrimView(name));
  for (const char *blocked : kBlockedNames)
    if (Contains(lowered, blocked)) return true;
  return false;
}

std::string TRadioDB::BuildSeed() {
  auto text = ReadWholeFile(app_dir_ / "ui" / "stations_seed.json");
  if (!text) return BuiltInSeedJSON();
  std::string_view trimmed = TrimView(*text);
  if (trimmed.empty()) return BuiltInSeedJSON();
  auto parsed = ParseArray(trimmed);
  if (!parsed) return BuiltInSeedJSON();
  json::array kept;
  kept.reserve(parsed->size());
  for (const json::value &element : *parsed) {
    if (!element.is_object()) continue;
    if (IsBlockedStationName(JsonString(element.get_object(), "name"))) continue;
    kept.push_back(element);
  }
  if (kept.empty()) return BuiltInSeedJSON();
  if (kept.size() == parsed->size()) return std::string(trimmed);
  return ToJson(kept);
}

// The seed of one opening, parsed and turned into its icon table at most once
// (both repairs read the same file).
class TRadioDB::SeedIcons {
 public:
  explicit SeedIcons(std::string text) : text_(std::move(text)) {}
  const std::string &Text() const noexcept { return text_; }
  // nullopt when the seed does not parse as an array.
  const std::optional<IconTable> &Table() {
    if (!parsed_) {
      parsed_ = true;
      if (auto seed = ParseArray(text_)) table_ = BuildIconTable(*seed);
    }
    return table_;
  }

 private:
  std::string text_;
  bool parsed_ = false;
  std::optional<IconTable> table_;
};

void TRadioDB::EnsureDefaults() {
  SeedIcons seed(BuildSeed());
  if (!SectionExists("settings")) PutSection("settings", DefaultSettingsJSON());
  if (!SectionExists("stations")) PutSection("stations", seed.Text());
  else FillRemoteIcons(seed);
  if (!SectionExists("favorites")) PutSection("favorites", kFavoritesDefault);
  if (!SectionExists("presets")) PutSection("presets", kPresetsDefault);
  for (const char *name : {"recent", "customStations", "recordings", "alarms"})
    if (!SectionExists(name)) PutSection(name, "[]");
  SyncSeedFavicons(seed);
}

// Stored stations without any icon take the seed's icon when the seed gives
// icons as web addresses.
void TRadioDB::FillRemoteIcons(SeedIcons &seed) {
  const std::string &seed_text = seed.Text();
  if (!Contains(seed_text, "\"favicon\":\"http") && !Contains(seed_text, "\"favicon\": \"http"))
    return;
  const auto &icons = seed.Table();
  if (!icons) return;
  auto stored = ParseArray(GetSection("stations", "[]"));
  if (!stored) return;
  const IconTable &table = *icons;
  bool changed = false;
  for (json::value &element : *stored) {
    if (!element.is_object()) continue;
    json::object &station = element.get_object();
    if (!TrimView(JsonString(station, "favicon")).empty()) continue;
    std::string icon = LookUpIcon(table, station);
    if (icon.empty()) continue;
    station["favicon"] = icon;
    changed = true;
  }
  if (changed) PutSection("stations", ToJson(*stored));
}

// Stored stations (and recent copies) that match a seed station by id or
// address get the seed's icon when they have none, and its local icon
// address in place of any other.
void TRadioDB::SyncSeedFavicons(SeedIcons &seed) {
  if (!Contains(seed.Text(), "\"favicon\"")) return;
  const auto &icons = seed.Table();
  if (!icons || icons->empty()) return;
  const IconTable &table = *icons;
  for (const char *name : {"stations", "recent", "favorites"}) {
    if (!SectionExists(name)) continue;
    auto stored = ParseArray(GetSection(name, "[]"));
    if (!stored) continue;
    bool changed = false;
    for (json::value &element : *stored) {
      if (!element.is_object()) continue;
      json::object &station = element.get_object();
      std::string seed_icon = LookUpIcon(table, station);
      if (seed_icon.empty()) continue;
      std::string current = Trim(JsonString(station, "favicon"));
      if (current.empty() || (StartsWith(seed_icon, kLocalIconPrefix) && current != seed_icon)) {
        station["favicon"] = seed_icon;
        changed = true;
      }
    }
    if (changed) PutSection(name, ToJson(*stored));
  }
}

}  // namespace zavora
