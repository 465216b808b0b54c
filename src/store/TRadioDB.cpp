#include "store/TRadioDB.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "common/JsonScan.hpp"
#include "common/Log.hpp"
#include "outside/Crypto.hpp"
#include "common/Text.hpp"
#include "outside/LargePages.hpp"

#include <pthread.h>

namespace zavora {

namespace {

constexpr const char *kPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
    "PRAGMA cache_size=-8000; PRAGMA mmap_size=33554432; PRAGMA busy_timeout=5000;";
// A section written of this size or more (the catalogue) leaves the page
// cache to be given back.
constexpr std::size_t kLargeSectionBytes = std::size_t(1) << 20;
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
  if (IsJsonValue(value)) return std::string(value);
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
  CreateIndexStore();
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
  for (auto &etag : state_etags_) etag.reset();
  state_document_.reset();
  state_gzip_.reset();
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
  // A catalogue's pages stay in the page cache after the write; reads go
  // through the mapped file, so they are given back.
  if (json_text.size() >= kLargeSectionBytes) conn_->ReleaseMemory();
  // During the opening the index is built once, at its end.
  if (station_section && index_thread_.joinable()) StartIndexBuild();
}

void TRadioDB::DropCachesIfChangedElsewhere() {
  std::int64_t version = conn_->DataVersion();
  if (version == cache_data_version_) return;
  cache_data_version_ = version;
  station_index_.reset();
  state_members_.reset();
  for (auto &etag : state_etags_) etag.reset();
  state_document_.reset();
  state_gzip_.reset();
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

namespace {

constexpr std::string_view kCatalogueSection = "stations";

bool InScope(TRadioDB::StateScope scope, std::string_view name) noexcept {
  return scope == TRadioDB::StateScope::kWhole || name != kCatalogueSection;
}

}  // namespace

std::string TRadioDB::StateJSON(StateScope scope) {
  DropCachesIfChangedElsewhere();
  if (!state_members_) ReadStateMembers();
  // std::map orders names bytewise, as SQLite's BINARY collation does.
  size_t size = 2;
  for (const auto &[name, member] : *state_members_)
    if (InScope(scope, name)) size += name.size() + member.fragment.size() + 8;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto &[name, member] : *state_members_) {
    if (!InScope(scope, name)) continue;
    if (!first) out += ',';
    first = false;
    out += JsonQuote(name);
    out += ':';
    out += member.fragment;
  }
  out += '}';
  return out;
}

std::shared_ptr<const std::string> TRadioDB::SharedStateJSON() {
  DropCachesIfChangedElsewhere();
  if (!state_document_) state_document_ = std::make_shared<const std::string>(StateJSON());
  return state_document_;
}

std::shared_ptr<const std::string> TRadioDB::SharedStateGzip() {
  DropCachesIfChangedElsewhere();
  if (!state_gzip_) state_gzip_ = std::make_shared<const std::string>(StateGzip({}, {}));
  return state_gzip_;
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

std::string TRadioDB::StateETag(StateScope scope) {
  DropCachesIfChangedElsewhere();
  std::optional<std::string> &etag = state_etags_[scope == StateScope::kWhole ? 0 : 1];
  if (etag) return *etag;
  if (!state_members_) ReadStateMembers();
  std::string digests;
  for (auto &[name, member] : *state_members_) {
    if (!InScope(scope, name)) continue;
    if (member.digest.empty()) member.digest = Sha256(member.fragment);
    digests += JsonQuote(name);
    digests += member.digest;
  }
  etag = "W/\"" + Sha256Hex(digests).substr(0, 32) + "\"";
  return *etag;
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
  // The same index read from elsewhere (its kept file), for later searches.
  void Replace(std::shared_ptr<const StationIndex> same) {
    std::lock_guard<std::mutex> guard(mutex);
    if (ready && !error) index = std::move(same);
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

// The stations stamp: triggers give it a new random value whenever any
// connection writes or deletes a station section, a restore included.
// Random, not counted: a restored copy brings its own stamp, which never
// meets the live one by chance. The station index is kept in a file beside
// the store with the stamp of the sections it was built from, so a kept
// index with the current stamp was built from them as they are. (Not in the
// store: every backup would carry it.)
void TRadioDB::CreateIndexStore() {
  constexpr const char *kStationSection = "IN ('stations', 'customStations')";
  conn_->Exec(Format(
      "CREATE TABLE IF NOT EXISTS app_station_stamp (  k INTEGER PRIMARY KEY CHECK (k = 1),  v INTEGER NOT NULL);"
      "INSERT OR IGNORE INTO app_station_stamp (k, v) VALUES (1, random());"
      "CREATE TRIGGER IF NOT EXISTS app_station_stamp_insert AFTER INSERT ON app_sections WHEN NEW.k %s "
      "BEGIN UPDATE app_station_stamp SET v = random(); END;"
      "CREATE TRIGGER IF NOT EXISTS app_station_stamp_update AFTER UPDATE ON app_sections "
      "WHEN NEW.k %s OR OLD.k %s BEGIN UPDATE app_station_stamp SET v = random(); END;"
      "CREATE TRIGGER IF NOT EXISTS app_station_stamp_delete AFTER DELETE ON app_sections WHEN OLD.k %s "
      "BEGIN UPDATE app_station_stamp SET v = random(); END;",
      kStationSection, kStationSection, kStationSection, kStationSection));
}

std::optional<std::int64_t> TRadioDB::StationStamp(sqlite::Database &db) {
  sqlite::Statement statement(db, "SELECT v FROM app_station_stamp WHERE k = 1;");
  if (!statement.Step()) return std::nullopt;
  return statement.ColumnInt(0);
}

std::filesystem::path TRadioDB::KeptIndexPath() const {
  return db_path_.parent_path() / (db_path_.stem().string() + ".station-index");
}

void TRadioDB::StartIndexBuild(bool read_by_thread) {
  auto slot = std::make_shared<PendingIndex::Slot>();
  IndexWork work;
  work.read_store = read_by_thread;
  if (read_by_thread) {
    work.opening_stations = std::move(opening_stations_);
    if (work.opening_stations) work.stamp = StationStamp(*conn_);
  } else {
    // The stamp first: a write after it changes it, so an index of newer
    // sections is never kept under an older stamp. Inside an open
    // transaction it may still be rolled back: not kept then.
    if (!conn_->InTransaction()) work.stamp = StationStamp(*conn_);
    work.stations = GetSection("stations", "[]");
    work.custom = GetSection("customStations", "[]");
  }
  opening_stations_.reset();
  {
    std::lock_guard<std::mutex> guard(index_mutex_);
    index_waiting_.push_back(slot);
    index_work_ = std::move(work);
    index_wake_.notify_all();
  }
  station_index_ = std::move(slot);
}

namespace {

// The index thread's own connection, opened when first needed.
sqlite::Database &ThreadConnection(std::unique_ptr<sqlite::Database> &keeper, const std::filesystem::path &path) {
  if (!keeper) {
    keeper = std::make_unique<sqlite::Database>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    keeper->SetBusyTimeout(std::chrono::seconds(5));
  }
  return *keeper;
}

// The kept index's first bytes: the stations stamp it was built for.
std::string StampBytes(std::int64_t stamp) {
  std::string bytes;
  for (int shift = 0; shift < 64; shift += 8) bytes += char((std::uint64_t(stamp) >> shift) & 0xFF);
  return bytes;
}

// The index kept at `path` when it was built for `stamp` and reads back whole.
std::shared_ptr<const StationIndex> ReadKeptIndex(const std::filesystem::path &path, std::int64_t stamp) {
  std::shared_ptr<const MappedFile> file = MappedFile::Open(path);
  if (!file) return nullptr;
  const std::string expected = StampBytes(stamp);
  std::string_view bytes = file->Bytes();
  if (bytes.substr(0, expected.size()) != expected) return nullptr;
  bytes.remove_prefix(expected.size());
  return StationIndex::FromBytes(bytes, file);
}

}  // namespace

// One build on the index thread: the kept index when it was made for the
// sections as they are, else a new one, which `work` then says to keep.
// `keeper` is the thread's own connection, opened when first needed.
std::shared_ptr<const StationIndex> TRadioDB::BuildIndex(IndexWork &work,
                                                         std::unique_ptr<sqlite::Database> &keeper) {
  auto connection = [&]() -> sqlite::Database & { return ThreadConnection(keeper, db_path_); };
  // The committed sections, read the way GetSection reads them.
  auto read = [&](const char *name) {
    sqlite::Statement statement(connection(), "SELECT v FROM app_sections WHERE k = :k LIMIT 1;");
    statement.Bind(":k", name);
    std::string_view text = statement.Step() ? statement.ColumnText(0) : std::string_view();
    return TrimView(text).empty() ? std::string("[]") : std::string(text);
  };
  if (!work.read_store) {
    work.keep = work.stamp.has_value();
    return std::make_shared<const StationIndex>(work.stations, work.custom);
  }
  const std::optional<std::int64_t> now = StationStamp(connection());
  if (!work.opening_stations && now)
    if (auto index = ReadKeptIndex(KeptIndexPath(), *now)) return index;
  std::shared_ptr<const StationIndex> built;
  if (work.opening_stations && now && work.stamp == now) {
    built = std::make_shared<const StationIndex>(*work.opening_stations, read("customStations"));
  } else {
    work.stations = read("stations");
    work.custom = read("customStations");
    built = std::make_shared<const StationIndex>(work.stations, work.custom);
  }
  work.stamp = now;
  work.keep = work.stamp.has_value();
  return built;
}

// Keeps `index` beside the store, unless the station sections changed since
// it was built (their stamp is no longer `stamp`). Best effort: the folder
// may be full or read-only, and the index is then built again next time.
bool TRadioDB::KeepIndex(const StationIndex &index, std::int64_t stamp, std::unique_ptr<sqlite::Database> &keeper) {
  try {
    // Only this thread writes the file: a temporary of it that is already
    // there was left by a run that ended while writing it.
    const std::string kept_name = KeptIndexPath().filename().string();
    std::error_code error;
    for (std::filesystem::directory_iterator entry(KeptIndexPath().parent_path(), error), end;
         !error && entry != end; entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      if (StartsWith(name, kept_name + ".") && AtomicFile::IsTemporaryName(name))
        std::filesystem::remove(entry->path(), error);
    }
    AtomicFile file(KeptIndexPath(), FileAccess::kOwnerOnly);
    file.Write(StampBytes(stamp));
    index.WriteBytes([&file](std::string_view bytes) { file.Write(bytes); });
    // A write made while this one was built would make it stale: checked
    // last, just before the rename. One made after the check gives the
    // sections a new stamp, and the file is not taken for them.
    if (StationStamp(ThreadConnection(keeper, db_path_)) != stamp) return false;
    file.Commit();
    return true;
  } catch (const std::exception &) {
    // Not kept this time: the next opening builds it.
    LogCurrentException(LogLevel::kWarning, "store", "Keeping the station index on disk");
    return false;
  }
}

// The index thread: builds from the newest sections handed over. Searches
// that took an older build still waiting get the newer index, which holds
// every write made before they asked.
void TRadioDB::RunIndexThread() {
  std::unique_ptr<sqlite::Database> keeper;
  std::unique_lock<std::mutex> guard(index_mutex_);
  for (;;) {
    index_wake_.wait(guard, [this] { return index_stop_ || !index_waiting_.empty(); });
    std::vector<std::shared_ptr<PendingIndex::Slot>> waiting = std::move(index_waiting_);
    index_waiting_.clear();
    IndexWork work = std::move(index_work_);
    index_work_ = IndexWork{};
    const bool stop = index_stop_;
    guard.unlock();
    std::shared_ptr<const StationIndex> built;
    std::exception_ptr failure;
    if (stop) {
      // Closing: nobody should wait any more, but a waiter must not hang.
      built = std::make_shared<const StationIndex>("[]", "[]");
    } else {
      try {
        built = BuildIndex(work, keeper);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    for (auto &slot : waiting) slot->Fulfil(built, failure);
    if (stop) return;
    // After the searches have it: keeping it takes a while. Once kept, later
    // searches read it from the file, mapped, as after the next opening, and
    // what the build (and the opening's parse of the catalogue) took goes
    // back to the system; searches running meanwhile finish on the built one.
    if (built && work.keep && KeepIndex(*built, *work.stamp, keeper))
      if (auto mapped = ReadKeptIndex(KeptIndexPath(), *work.stamp))
        for (auto &slot : waiting) slot->Replace(mapped);
    built.reset();
    work = IndexWork{};
    if (keeper) keeper->ReleaseMemory();
    ReturnFreeHeap();
    guard.lock();
  }
}

std::string TRadioDB::SearchStations(std::string_view query, std::string_view field,
                                     std::string_view country, std::int64_t limit) {
  return StationIndexSnapshot()->Search(query, field, country, limit);
}

}  // namespace zavora
