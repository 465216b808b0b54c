#include "store/TRadioDB.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"
#include "common/Text.hpp"
#include "outside/Crypto.hpp"

#include <pthread.h>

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
  CreateSeedMarks();
  EnsureDefaults();
  cache_data_version_ = conn_->DataVersion();
  StartIndexBuild(!conn_->InTransaction());
  index_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "zavora-index");
    RunIndexThread();
  });
}

TRadioDB::~TRadioDB() {
  {
    std::lock_guard<std::mutex> guard(index_mutex_);
    index_stop_ = true;
    index_wake_.notify_all();
  }
  if (index_thread_.joinable()) index_thread_.join();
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
  const bool station_section = name == "stations" || name == "customStations";
  if (station_section) station_index_.reset();
  state_document_.reset();
  state_etag_.reset();
  try {
    // Autocommit: the upsert is its own transaction, committed (and in the
    // write-ahead log) when Run returns.
    sqlite::Statement statement(*conn_, "INSERT OR REPLACE INTO app_sections (k, v) VALUES (:k, :v);");
    statement.Bind(":k", name).Bind(":v", json_text);
    statement.Run();
  } catch (...) {
    if (conn_->InTransaction()) conn_->ExecIgnoringErrors("ROLLBACK;");
    state_members_.reset();
    throw;
  }
  if (state_members_) (*state_members_)[name] = StateMember{StateFragment(json_text), std::nullopt, {}};
  // During the opening the index is built once, at its end.
  if (station_section && index_thread_.joinable()) StartIndexBuild();
}

void TRadioDB::DropCachesIfChangedElsewhere() {
  std::int64_t version = conn_->DataVersion();
  if (version == cache_data_version_) return;
  cache_data_version_ = version;
  station_index_.reset();
  state_members_.reset();
  state_document_.reset();
  state_etag_.reset();
}

void TRadioDB::ApplyPatch(const json::object *patch) {
  if (!patch) return;
  for (const auto &member : *patch) {
    if (member.key().empty()) continue;
    PutSection(member.key(), ToJson(member.value()));
  }
}

void TRadioDB::ReadStateMembers() {
  std::map<std::string, StateMember> members;  // kept only when read whole
  sqlite::Statement statement(*conn_, "SELECT k, v FROM app_sections ORDER BY k ASC;");
  while (statement.Step()) {
    std::string_view name = statement.ColumnText(0);
    if (name.empty()) continue;
    members.emplace(std::string(name), StateMember{StateFragment(statement.ColumnText(1)), std::nullopt, {}});
  }
  state_members_ = std::move(members);
}

std::string TRadioDB::StateJSON() {
  DropCachesIfChangedElsewhere();
  if (state_document_) return *state_document_;
  if (!state_members_) ReadStateMembers();
  // std::map orders names bytewise, as SQLite's BINARY collation does.
  size_t size = 2;
  for (const auto &[name, member] : *state_members_) size += name.size() + member.fragment.size() + 8;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto &[name, member] : *state_members_) {
    if (!first) out += ',';
    first = false;
    out += JsonQuote(name);
    out += ':';
    out += member.fragment;
  }
  out += '}';
  state_document_ = out;
  return out;
}

std::string TRadioDB::StateGzip(std::string_view prefix, std::string_view suffix) {
  DropCachesIfChangedElsewhere();
  if (!state_members_) ReadStateMembers();
  static const DeflatePiece comma = DeflatePieceOf(",");
  const DeflatePiece head = DeflatePieceOf(std::string(prefix) + "{");
  const DeflatePiece tail = DeflatePieceOf("}" + std::string(suffix));
  std::vector<const DeflatePiece *> pieces;
  pieces.reserve(2 * state_members_->size() + 2);
  pieces.push_back(&head);
  bool first = true;
  for (auto &[name, member] : *state_members_) {
    if (!first) pieces.push_back(&comma);
    first = false;
    if (!member.compressed) member.compressed = DeflatePieceOf(JsonQuote(name) + ":" + member.fragment);
    pieces.push_back(&*member.compressed);
  }
  pieces.push_back(&tail);
  return GzipFromPieces(pieces);
}

std::string TRadioDB::StateETag() {
  DropCachesIfChangedElsewhere();
  if (state_etag_) return *state_etag_;
  if (!state_members_) ReadStateMembers();
  std::string digests;
  for (auto &[name, member] : *state_members_) {
    if (member.digest.empty()) member.digest = Sha256(member.fragment);
    digests += JsonQuote(name);
    digests += member.digest;
  }
  state_etag_ = "W/\"" + Sha256Hex(digests).substr(0, 32) + "\"";
  return *state_etag_;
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

// One index build that searches may wait for.
struct TRadioDB::PendingIndex::Slot {
  std::mutex mutex;  // guards the three fields below
  std::condition_variable done;
  bool ready = false;
  std::shared_ptr<const StationIndex> index;
  std::exception_ptr error;

  void Fulfil(std::shared_ptr<const StationIndex> built, std::exception_ptr failure) {
    std::lock_guard<std::mutex> guard(mutex);
    index = std::move(built);
    error = failure;
    ready = true;
    done.notify_all();
  }
};

std::shared_ptr<const StationIndex> TRadioDB::PendingIndex::Get() const {
  std::unique_lock<std::mutex> guard(slot_->mutex);
  slot_->done.wait(guard, [this] { return slot_->ready; });
  if (slot_->error) std::rethrow_exception(slot_->error);
  return slot_->index;
}

TRadioDB::PendingIndex TRadioDB::PendingStationIndex() {
  DropCachesIfChangedElsewhere();
  if (!station_index_) StartIndexBuild();
  PendingIndex pending;
  pending.slot_ = station_index_;
  return pending;
}

std::shared_ptr<const StationIndex> TRadioDB::StationIndexSnapshot() { return PendingStationIndex().Get(); }

void TRadioDB::StartIndexBuild(bool read_by_thread) {
  auto slot = std::make_shared<PendingIndex::Slot>();
  std::string stations, custom;
  if (!read_by_thread) {
    stations = GetSection("stations", "[]");
    custom = GetSection("customStations", "[]");
  }
  {
    std::lock_guard<std::mutex> guard(index_mutex_);
    index_waiting_.push_back(slot);
    index_stations_ = std::move(stations);
    index_custom_ = std::move(custom);
    index_reads_store_ = read_by_thread;
    index_wake_.notify_all();
  }
  station_index_ = std::move(slot);
}

// The index thread: builds from the newest sections handed over. Searches
// that took an older build still waiting get the newer index, which holds
// every write made before they asked.
void TRadioDB::RunIndexThread() {
  std::unique_lock<std::mutex> guard(index_mutex_);
  for (;;) {
    index_wake_.wait(guard, [this] { return index_stop_ || !index_waiting_.empty(); });
    std::vector<std::shared_ptr<PendingIndex::Slot>> waiting = std::move(index_waiting_);
    index_waiting_.clear();
    std::string stations = std::move(index_stations_);
    std::string custom = std::move(index_custom_);
    const bool read_store = index_reads_store_;
    index_reads_store_ = false;
    const bool stop = index_stop_;
    guard.unlock();
    std::shared_ptr<const StationIndex> built;
    std::exception_ptr failure;
    if (stop) {
      // Closing: nobody should wait any more, but a waiter must not hang.
      built = std::make_shared<const StationIndex>("[]", "[]");
    } else {
      try {
        if (read_store) {
          // The committed sections, read the way GetSection reads them.
          sqlite::Database reader(db_path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
          reader.SetBusyTimeout(std::chrono::seconds(5));
          auto read = [&reader](const char *name) {
            sqlite::Statement statement(reader, "SELECT v FROM app_sections WHERE k = :k LIMIT 1;");
            statement.Bind(":k", name);
            std::string_view text = statement.Step() ? statement.ColumnText(0) : std::string_view();
            return TrimView(text).empty() ? std::string("[]") : std::string(text);
          };
          stations = read("stations");
          custom = read("customStations");
        }
        built = std::make_shared<const StationIndex>(stations, custom);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    for (auto &slot : waiting) slot->Fulfil(built, failure);
    if (stop) return;
    guard.lock();
  }
}

std::string TRadioDB::SearchStations(std::string_view query, std::string_view field,
                                     std::string_view country, std::int64_t limit) {
  return StationIndexSnapshot()->Search(query, field, country, limit);
}

}  // namespace zavora
