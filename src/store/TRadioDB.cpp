#include "store/TRadioDB.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"

namespace zavora {

namespace {

constexpr const char *kPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
    "PRAGMA cache_size=-8000; PRAGMA mmap_size=33554432; PRAGMA busy_timeout=5000;";
constexpr const char *kCreateTable =
    "CREATE TABLE IF NOT EXISTS app_sections (  k TEXT PRIMARY KEY,  v TEXT NOT NULL);";

struct PresetRow {
  const char *preset;
  const char *default_country;
  const char *eq_preset;
  int bass_boost;
};

constexpr PresetRow kPresets[] = {
    {"kenya_fm", "KE", "flat", 0},
    {"gospel_worship", "KE", "gospel", 2},
    {"global_world", "GL", "warm", 1},
    {"talk_news", "KE", "voice", 0},
};

// How a stored text appears in the state document: blanks only → null; JSON →
// the trimmed text as stored; anything else → a JSON string of the text.
std::string StateFragment(std::string_view stored) {
  std::string_view value = TrimView(stored);
  if (value.empty()) return "null";
  if (ParseJson(value)) return std::string(value);
  return JsonQuote(stored);
}

}  // namespace

TRadioDB::TRadioDB(std::filesystem::path database_path, std::filesystem::path app_dir)
    : db_path_(std::move(database_path)), app_dir_(std::move(app_dir)) {
  // The store holds the business's data: its folder and files are this
  // account's only (before the write-ahead log exists, which takes the
  // database file's mode).
  const std::filesystem::path folder = std::filesystem::absolute(db_path_).parent_path();
  std::filesystem::create_directories(folder);
  CreatePrivateFolder(folder);
  conn_ = std::make_unique<sqlite::Database>(db_path_);
  sqlite::RestrictToOwner(db_path_);
  conn_->ExecIgnoringErrors(kPragmas);
  conn_->Exec(kCreateTable);
  EnsureDefaults();
}

TRadioDB::~TRadioDB() {
  if (!conn_) return;
  if (conn_->InTransaction()) conn_->ExecIgnoringErrors("COMMIT;");
  conn_->ExecIgnoringErrors("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA optimize;");
  conn_.reset();
}

bool TRadioDB::SectionExists(std::string_view name) {
  sqlite::Statement statement(*conn_, "SELECT 1 FROM app_sections WHERE k = :k LIMIT 1;");
  statement.Bind(":k", name);
  return statement.Step();
}

std::string TRadioDB::GetSection(std::string_view name, std::string_view fallback) {
  sqlite::Statement statement(*conn_, "SELECT v FROM app_sections WHERE k = :k LIMIT 1;");
  statement.Bind(":k", name);
  if (!statement.Step()) return std::string(fallback);
  std::string_view text = statement.ColumnText(0);
  if (TrimView(text).empty()) return std::string(fallback);
  return std::string(text);
}

void TRadioDB::PutSection(std::string_view name_in, std::string_view json_text) {
  std::string name = Trim(name_in);
  if (name.empty()) return;
  DropCachesIfChangedElsewhere();
  if (name == "stations" || name == "customStations") station_index_.reset();
  state_document_.reset();
  try {
    // Autocommit: the upsert is its own transaction, committed (and in the
    // write-ahead log) when Run returns.
    sqlite::Statement statement(*conn_, "INSERT OR REPLACE INTO app_sections (k, v) VALUES (:k, :v);");
    statement.Bind(":k", name).Bind(":v", json_text);
    statement.Run();
  } catch (...) {
    if (conn_->InTransaction()) conn_->ExecIgnoringErrors("ROLLBACK;");
    state_fragments_.reset();
    throw;
  }
  if (state_fragments_) (*state_fragments_)[name] = StateFragment(json_text);
}

void TRadioDB::DropCachesIfChangedElsewhere() {
  std::int64_t version = conn_->DataVersion();
  if (version == cache_data_version_) return;
  cache_data_version_ = version;
  station_index_.reset();
  state_fragments_.reset();
  state_document_.reset();
}

void TRadioDB::ApplyPatch(const json::object *patch) {
  if (!patch) return;
  for (const auto &member : *patch) {
    if (member.key().empty()) continue;
    PutSection(member.key(), ToJson(member.value()));
  }
}

std::string TRadioDB::StateJSON() {
  DropCachesIfChangedElsewhere();
  if (state_document_) return *state_document_;
  if (!state_fragments_) {
    std::map<std::string, std::string> fragments;  // kept only when read whole
    sqlite::Statement statement(*conn_, "SELECT k, v FROM app_sections ORDER BY k ASC;");
    while (statement.Step()) {
      std::string_view name = statement.ColumnText(0);
      if (name.empty()) continue;
      fragments.emplace(std::string(name), StateFragment(statement.ColumnText(1)));
    }
    state_fragments_ = std::move(fragments);
  }
  // std::map orders names bytewise, as SQLite's BINARY collation does.
  size_t size = 2;
  for (const auto &[name, fragment] : *state_fragments_) size += name.size() + fragment.size() + 8;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto &[name, fragment] : *state_fragments_) {
    if (!first) out += ',';
    first = false;
    out += JsonQuote(name);
    out += ':';
    out += fragment;
  }
  out += '}';
  state_document_ = out;
  return out;
}

void TRadioDB::SaveSettings(const json::object *patch) {
  if (!patch) return;
  json::object base;
  if (auto current = ParseJson(GetSection("settings", DefaultSettingsJSON()));
      current && current->is_object())
    base = std::move(current->get_object());
  for (const auto &member : *patch) {
    if (member.key().empty()) continue;
    base[member.key()] = member.value();
  }
  PutSection("settings", ToJson(base));
}

void TRadioDB::ApplyPreset(std::string_view name) {
  std::string wanted = LowerAscii(Trim(name));
  const PresetRow *row = &kPresets[0];
  for (const PresetRow &candidate : kPresets)
    if (wanted == candidate.preset) row = &candidate;
  json::object settings;
  settings["preset"] = row->preset;
  settings["defaultCountry"] = row->default_country;
  settings["eqPreset"] = row->eq_preset;
  settings["bassBoost"] = row->bass_boost;
  SaveSettings(&settings);
}

std::shared_ptr<const StationIndex> TRadioDB::StationIndexSnapshot() {
  DropCachesIfChangedElsewhere();
  if (!station_index_)
    station_index_ = std::make_shared<const StationIndex>(GetSection("stations", "[]"),
                                                          GetSection("customStations", "[]"));
  return station_index_;
}

std::string TRadioDB::SearchStations(std::string_view query, std::string_view field,
                                     std::string_view country, std::int64_t limit) {
  return StationIndexSnapshot()->Search(query, field, country, limit);
}

}  // namespace zavora
