// First-start defaults, the seed catalogue and the repair of catalogue icons.
#include "store/TRadioDB.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"
#include "outside/Crypto.hpp"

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

namespace {

// The seed file as this opening read it, and the catalogue it gives (built
// and parsed at most once, only when something needs it).
struct SeedCatalogue {
  std::string text;                 // what BuildSeed returns
  std::optional<json::array> kept;  // its parsed form, when it came from the file
};

SeedCatalogue CatalogueFrom(const std::optional<std::string> &file) {
  SeedCatalogue seed;
  seed.text = TRadioDB::BuiltInSeedJSON();
  if (!file) return seed;
  std::string_view trimmed = TrimView(*file);
  if (trimmed.empty()) return seed;
  auto parsed = ParseArray(trimmed);
  if (!parsed) return seed;
  json::array kept(parsed->storage());  // in the parse's arena: moved, not copied
  kept.reserve(parsed->size());
  for (json::value &element : *parsed) {
    if (!element.is_object()) continue;
    if (TRadioDB::IsBlockedStationName(JsonString(element.get_object(), "name"))) continue;
    kept.push_back(std::move(element));
  }
  if (kept.empty()) return seed;
  seed.text = kept.size() == parsed->size() ? std::string(trimmed) : ToJson(kept);
  seed.kept = std::move(kept);
  return seed;
}

// Names the seed work done on a section: the version of that work (raise it
// whenever the blocked names or the icon repair change) and the seed file's
// size and SHA-256.
std::string SeedMarkOf(const std::optional<std::string> &file) {
  constexpr const char *kSeedWorkVersion = "seed-work-1";
  if (!file) return std::string(kSeedWorkVersion) + ":no-file";
  return std::string(kSeedWorkVersion) + ":" + std::to_string(file->size()) + ":" + Sha256Hex(*file);
}

}  // namespace

std::string TRadioDB::BuildSeed() {
  return CatalogueFrom(ReadWholeFile(app_dir_ / "ui" / "stations_seed.json")).text;
}

// The seed of one opening: its file read at most once, the catalogue and its
// icon table built at most once, and only when a section needs them. The
// seed's mark is remembered in the store with the file's identity (device,
// inode, size, modification time), so an opening with the same file reads
// and hashes none of it.
class TRadioDB::SeedIcons {
 public:
  SeedIcons(sqlite::Database &db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
  const std::string &Mark() {
    if (mark_) return *mark_;
    const std::optional<FileIdentity> identity = IdentifyFile(path_);
    const std::string key = identity ? std::to_string(identity->device) + ":" + std::to_string(identity->inode) + ":" +
                                           std::to_string(identity->size) + ":" +
                                           std::to_string(identity->modified_ns)
                                     : std::string();
    if (!key.empty()) {
      sqlite::Statement known(db_, "SELECT mark FROM app_seed_file WHERE identity = :i LIMIT 1;");
      known.Bind(":i", key);
      if (known.Step()) return *(mark_ = std::string(known.ColumnText(0)));
    }
    mark_ = SeedMarkOf(File());
    if (!key.empty()) {
      sqlite::Statement forget(db_, "DELETE FROM app_seed_file;");
      forget.Run();
      sqlite::Statement remember(db_, "INSERT INTO app_seed_file (identity, mark) VALUES (:i, :m);");
      remember.Bind(":i", key).Bind(":m", *mark_);
      remember.Run();
    }
    return *mark_;
  }
  const std::string &Text() { return Catalogue().text; }
  // nullopt when the seed does not parse as an array.
  const std::optional<IconTable> &Table() {
    if (!table_built_) {
      table_built_ = true;
      SeedCatalogue &seed = Catalogue();
      if (seed.kept) table_ = BuildIconTable(*seed.kept);
      else if (auto parsed = ParseArray(seed.text)) table_ = BuildIconTable(*parsed);
    }
    return table_;
  }
  // The seed's stations as an array (after Table(), which reads them); the
  // parsed form is handed over, not copied.
  std::optional<json::array> TakeStations() {
    SeedCatalogue &seed = Catalogue();
    if (seed.kept) {
      std::optional<json::array> stations = std::move(seed.kept);
      seed.kept.reset();
      return stations;
    }
    return ParseArray(seed.text);
  }

 private:
  SeedCatalogue &Catalogue() {
    if (!catalogue_) catalogue_ = CatalogueFrom(File());
    return *catalogue_;
  }
  const std::optional<std::string> &File() {
    if (!file_read_) {
      file_read_ = true;
      file_ = ReadWholeFile(path_);
    }
    return file_;
  }

  sqlite::Database &db_;
  const std::filesystem::path path_;
  bool file_read_ = false;
  std::optional<std::string> file_;
  std::optional<std::string> mark_;
  std::optional<SeedCatalogue> catalogue_;
  bool table_built_ = false;
  std::optional<IconTable> table_;
};

// The seed work on a section (icon repair) depends only on the seed and on
// the section's text, and doing it twice changes nothing more. So once done
// it is marked in app_seed_marks with the seed's mark, and a later opening
// with the same seed skips that section. Triggers on app_sections drop a
// section's mark whenever any connection writes or deletes that section (a
// restore included), so a mark never outlives the text it was made for.
void TRadioDB::CreateSeedMarks() {
  conn_->Exec(
      "CREATE TABLE IF NOT EXISTS app_seed_marks (  k TEXT PRIMARY KEY,  v TEXT NOT NULL);"
      "CREATE TRIGGER IF NOT EXISTS app_seed_marks_insert AFTER INSERT ON app_sections "
      "BEGIN DELETE FROM app_seed_marks WHERE k = NEW.k; END;"
      "CREATE TRIGGER IF NOT EXISTS app_seed_marks_update AFTER UPDATE ON app_sections "
      "BEGIN DELETE FROM app_seed_marks WHERE k = NEW.k OR k = OLD.k; END;"
      "CREATE TRIGGER IF NOT EXISTS app_seed_marks_delete AFTER DELETE ON app_sections "
      "BEGIN DELETE FROM app_seed_marks WHERE k = OLD.k; END;"
      "CREATE TABLE IF NOT EXISTS app_seed_file (  identity TEXT PRIMARY KEY,  mark TEXT NOT NULL);");
}

bool TRadioDB::HasSeedMark(std::string_view section, std::string_view mark) {
  sqlite::Statement statement(*conn_, "SELECT v FROM app_seed_marks WHERE k = :k LIMIT 1;");
  statement.Bind(":k", section);
  return statement.Step() && statement.ColumnText(0) == mark;
}

void TRadioDB::SetSeedMark(std::string_view section, std::string_view mark) {
  sqlite::Statement statement(*conn_, "INSERT OR REPLACE INTO app_seed_marks (k, v) VALUES (:k, :v);");
  statement.Bind(":k", section).Bind(":v", mark);
  statement.Run();
}

void TRadioDB::EnsureDefaults() {
  SeedIcons seed(*conn_, app_dir_ / "ui" / "stations_seed.json");
  if (!SectionExists("settings")) PutSection("settings", DefaultSettingsJSON());
  if (!SectionExists("stations")) PutSeedStations(seed);
  else if (!HasSeedMark("stations", seed.Mark())) FillRemoteIcons(seed);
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
// address in place of any other. Sections marked with this seed are skipped;
// every section looked at is marked afterwards.
void TRadioDB::SyncSeedFavicons(SeedIcons &seed) {
  constexpr const char *kRepaired[] = {"stations", "recent", "favorites"};
  std::vector<const char *> due;
  for (const char *name : kRepaired)
    if (!HasSeedMark(name, seed.Mark())) due.push_back(name);
  if (due.empty()) return;
  RepairSeedFavicons(seed, due);
  for (const char *name : due) SetSeedMark(name, seed.Mark());
}

namespace {

// The icon repair of one section's stations; true when any changed.
bool RepairIcons(const IconTable &table, json::array &stations) {
  bool changed = false;
  for (json::value &element : stations) {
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
  return changed;
}

}  // namespace

void TRadioDB::RepairSeedFavicons(SeedIcons &seed, const std::vector<const char *> &sections) {
  if (!Contains(seed.Text(), "\"favicon\"")) return;
  const auto &icons = seed.Table();
  if (!icons || icons->empty()) return;
  for (const char *name : sections) {
    if (!SectionExists(name)) continue;
    auto stored = ParseArray(GetSection(name, "[]"));
    if (stored && RepairIcons(*icons, *stored)) PutSection(name, ToJson(*stored));
  }
}

// A first start: the catalogue is the seed, written once with the icon repair
// already done (the same text the repair would leave), and marked.
void TRadioDB::PutSeedStations(SeedIcons &seed) {
  const IconTable *icons = nullptr;
  if (Contains(seed.Text(), "\"favicon\"") && seed.Table() && !seed.Table()->empty()) icons = &*seed.Table();
  std::optional<json::array> stations = seed.TakeStations();
  if (stations && icons && RepairIcons(*icons, *stations)) {
    std::string text;
    text.reserve(seed.Text().size() + seed.Text().size() / 8);
    AppendJson(text, *stations);
    PutSection("stations", text);
  } else {
    PutSection("stations", seed.Text());
  }
  SetSeedMark("stations", seed.Mark());
  // The index is built from this parse, not from the stored text again.
  if (stations) opening_stations_ = std::make_shared<const json::array>(std::move(*stations));
}

}  // namespace zavora
